// SPDX-License-Identifier: MIT
// The Earth's land and water for the simulator's scene: GSHHG's low-resolution
// shorelines (Debian's gmt-gshhg-low) rasterised at build time into a global
// grid by python/osmil1/coastlines.py, the module that draws the same
// shorelines on the demo's pictures, and embedded in the command.
#pragma once

namespace osmi_cli {

// The share of land around a point (latitude and longitude in degrees, any
// longitude): 0 on water, 1 on land, in between within one grid cell of a
// shore (the four nearest cells weighted bilinearly). Lakes are water.
double land_fraction(double lat_deg, double lon_deg);

}  // namespace osmi_cli
