/*
 * Splits a bar into equal button rectangles, adding rows until the buttons are wide enough or
 * there is one per row.
 */
#include "app/hud_layout.h"

#include <algorithm>
#include <cmath>

namespace kravo::app {

std::vector<BarRect> LayoutBar(const BarSpec& s) {
    std::vector<BarRect> out;
    if (s.Items <= 0) return out;
    const float x0 = s.Left + s.Padding;
    const float avail = std::max(1.0f, s.WindowWidth - s.Left - s.Right - 2 * s.Padding);
    // With the defaults, 1280 pixels give one row of 8, each 151 wide and 88 high. At 800 a single
    // row would give 91, under 120, so two rows of 4 follow: 190 is capped to 180 and the height
    // is 42.
    int rows = 1;
    auto perRow = [&](int r) { return (s.Items + r - 1) / r; };
    auto widthAt = [&](int r) {
        const int n = perRow(r);
        return (avail - static_cast<float>(n - 1) * s.Padding) / static_cast<float>(n);
    };
    while (rows < s.Items && widthAt(rows) < s.MinItemWidth) ++rows;
    const int n = perRow(rows);
    const float w = std::min(s.MaxItemWidth, std::max(1.0f, widthAt(rows)));
    const float h = (s.Height - static_cast<float>(rows + 1) * s.Padding * 0.5f) / static_cast<float>(rows);
    for (int i = 0; i < s.Items; ++i) {
        const int row = i / n, col = i % n;
        out.push_back({x0 + static_cast<float>(col) * (w + s.Padding),
                       s.Top + s.Padding * 0.5f + static_cast<float>(row) * (h + s.Padding * 0.5f), w, h});
    }
    return out;
}

}  // namespace kravo::app
