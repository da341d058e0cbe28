// SPDX-License-Identifier: MIT
// The rule of the entry selection, for the family's files by their own
// folder's name. The rule itself is include/osmil1/selection.hpp, which the
// reader and 'osmi-l1 table select' share.
#pragma once

#include "osmil1/selection.hpp"
