#pragma once

namespace quilkit {

// A percentage as the suite prints it: rounded to the nearest whole number, halves away from
// zero (49.5 -> 50, -0.5 -> -1). A value that is not a number gives 0 and one beyond the range of
// int gives the nearest bound, so a damaged status file can never stop the program. Any thread.
int quilRoundedPercent(double percent);

} // namespace quilkit
