#include "QuilImageCore/detail/SubjectSaliency.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <vector>

#include <opencv2/imgproc.hpp>

namespace quilimage::detail {
namespace {

// The reach over which the Laplacian's energy is gathered (Gaussian sigma, pixels at the search
// size) and the share of pixels at or below the level taken as fully sharp.
constexpr double sharpnessReach = 3.0;
constexpr double sharpestShare = 0.98;

// Raster passes of the barrier distance transform: three forward and backward pairs reach the
// fixed point on photographs for all practical purposes.
constexpr int barrierPasses = 3;

// The minimum barrier distance of every pixel of one 8-bit channel to the border: over all paths
// to the border, the smallest difference between the highest and the lowest value met.
void addBarrierDistance(const cv::Mat& channel, cv::Mat& total) {
    const int width = channel.cols, height = channel.rows;
    cv::Mat distance(height, width, CV_32F, cv::Scalar(std::numeric_limits<float>::max()));
    cv::Mat highest = channel.clone(), lowest = channel.clone();
    distance.row(0).setTo(0);
    distance.row(height - 1).setTo(0);
    distance.col(0).setTo(0);
    distance.col(width - 1).setTo(0);
    const auto relax = [&](int y, int x, int ny, int nx) {
        const std::uint8_t value = channel.at<std::uint8_t>(y, x);
        const std::uint8_t high = std::max(highest.at<std::uint8_t>(ny, nx), value);
        const std::uint8_t low = std::min(lowest.at<std::uint8_t>(ny, nx), value);
        const float barrier = float(high - low);
        float& current = distance.at<float>(y, x);
        if (barrier < current) {
            current = barrier;
            highest.at<std::uint8_t>(y, x) = high;
            lowest.at<std::uint8_t>(y, x) = low;
        }
    };
    for (int pass = 0; pass < barrierPasses; ++pass) {
        for (int y = 1; y < height - 1; ++y) {
            for (int x = 1; x < width - 1; ++x) {
                relax(y, x, y - 1, x);
                relax(y, x, y, x - 1);
            }
        }
        for (int y = height - 2; y >= 1; --y) {
            for (int x = width - 2; x >= 1; --x) {
                relax(y, x, y + 1, x);
                relax(y, x, y, x + 1);
            }
        }
    }
    total += distance;
}

cv::Mat stretched(const cv::Mat& map) {
    cv::Mat out;
    cv::normalize(map, out, 0, 1, cv::NORM_MINMAX);
    return out;
}

// The Mahalanobis distance of every pixel's colour from the colours of one border strip.
cv::Mat distanceFromStrip(const cv::Mat& lab, const cv::Rect& strip) {
    const cv::Mat samples = lab(strip).clone().reshape(1, strip.area());
    cv::Mat covariance, mean;
    cv::calcCovarMatrix(samples, covariance, mean, cv::COVAR_NORMAL | cv::COVAR_ROWS | cv::COVAR_SCALE, CV_64F);
    // A flat strip has no spread: one level of noise keeps the inverse finite.
    covariance += cv::Mat::eye(3, 3, CV_64F);
    const cv::Mat inverse = covariance.inv(cv::DECOMP_SVD);
    std::array<double, 9> m{};
    for (int i = 0; i < 9; ++i) {
        m[std::size_t(i)] = inverse.at<double>(i / 3, i % 3);
    }
    const double m0 = mean.at<double>(0), m1 = mean.at<double>(1), m2 = mean.at<double>(2);
    cv::Mat out(lab.size(), CV_32F);
    for (int y = 0; y < lab.rows; ++y) {
        const cv::Vec3f* row = lab.ptr<cv::Vec3f>(y);
        float* target = out.ptr<float>(y);
        for (int x = 0; x < lab.cols; ++x) {
            const double d0 = row[x][0] - m0, d1 = row[x][1] - m1, d2 = row[x][2] - m2;
            const double q = d0 * (m[0] * d0 + m[1] * d1 + m[2] * d2) + d1 * (m[3] * d0 + m[4] * d1 + m[5] * d2) +
                             d2 * (m[6] * d0 + m[7] * d1 + m[8] * d2);
            target[x] = float(std::sqrt(std::max(0.0, q)));
        }
    }
    return stretched(out);
}

} // namespace

cv::Mat subjectSaliency(const cv::Mat& bgr) {
    const int width = bgr.cols, height = bgr.rows;
    cv::Mat lab;
    cv::cvtColor(bgr, lab, cv::COLOR_BGR2Lab);

    cv::Mat barrier(height, width, CV_32F, cv::Scalar(0));
    std::vector<cv::Mat> channels;
    cv::split(lab, channels);
    for (const cv::Mat& channel : channels) {
        addBarrierDistance(channel, barrier);
    }

    cv::Mat labFloat;
    lab.convertTo(labFloat, CV_32FC3);
    const int strip = std::max(3, std::min(width, height) / 10);
    const std::array<cv::Rect, 4> strips{cv::Rect(0, 0, width, strip), cv::Rect(0, height - strip, width, strip),
                                         cv::Rect(0, 0, strip, height), cv::Rect(width - strip, 0, strip, height)};
    cv::Mat sum(height, width, CV_32F, cv::Scalar(0)), most(height, width, CV_32F, cv::Scalar(0));
    for (const cv::Rect& r : strips) {
        const cv::Mat distance = distanceFromStrip(labFloat, r);
        sum += distance;
        cv::max(most, distance, most);
    }

    cv::Mat saliency = stretched(barrier) + stretched(sum - most);
    cv::GaussianBlur(saliency, saliency, cv::Size(0, 0), 2);
    return stretched(saliency);
}

cv::Mat subjectSharpness(const cv::Mat& bgr) {
    cv::Mat grey, laplacian, energy;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    cv::Laplacian(grey, laplacian, CV_32F);
    cv::GaussianBlur(cv::abs(laplacian), energy, cv::Size(0, 0), sharpnessReach);
    std::vector<float> levels(energy.begin<float>(), energy.end<float>());
    const auto cut = levels.begin() + std::ptrdiff_t(double(levels.size() - 1) * sharpestShare);
    std::nth_element(levels.begin(), cut, levels.end());
    // A flat picture has no sharp part: a floor keeps the division finite and the map near 0.
    const float sharp = std::max(*cut, 1e-3f);
    cv::Mat out = cv::min(energy / sharp, 1.0);
    return out;
}

} // namespace quilimage::detail
