// SPDX-License-Identifier: MIT
// The table format, for the family's files by their own folder's name. The
// description itself is include/osmil1/table_format.hpp, which the reader
// and the tools that build and inspect tables share.
#pragma once

#include "osmil1/table_format.hpp"
