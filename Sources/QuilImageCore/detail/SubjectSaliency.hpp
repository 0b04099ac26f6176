#pragma once

#include <opencv2/core.hpp>

namespace quilimage::detail {

// How much each pixel of a photograph stands out from its surroundings, 0...1 (CV_32F, same
// size), from two cues that hold on photographs of an object against its ground:
// - the minimum barrier distance to the picture's border in each Lab channel (a pixel the
//   border reaches only across a strong change of colour is part of something in front);
// - the colour distance from each border strip's colour model, the strip least like the pixel
//   left out (so one side where the subject touches the frame does not spoil the model).
// Both are stretched to 0...1, added, lightly smoothed and stretched again. `bgr` is 8-bit BGR;
// a small picture (a few hundred pixels a side) is what it is made for. Any thread.
cv::Mat subjectSaliency(const cv::Mat& bgr);

// How sharply drawn each pixel's surroundings are, 0...1 (CV_32F, same size): the local energy of
// the luma's Laplacian over the picture's 98th percentile of it, clipped at 1. A subject in focus
// before a blurred ground stands out here even where its colours are the ground's. Any thread.
cv::Mat subjectSharpness(const cv::Mat& bgr);

} // namespace quilimage::detail
