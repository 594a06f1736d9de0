/*
 * Draws one ImGui row with a play button, speed buttons and a seek line, and turns clicks on it
 * into calls on a ReplayPlayback. The playback is asked for its state anew on each draw; the bar
 * itself keeps only a drag in progress. While the seek line is held, the pointer's time is stored
 * and shown in place of the playback's position, and a single SeekTo goes out on release.
 */
#include "app/replay_bar.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "app/application.h"
#include "app/widgets.h"

namespace kravo::app {

std::string ReplayBar::SpeedLabel(float speed) {
    // Both values are exact in binary, so == is enough here. Whole speeds lose their decimals and
    // others keep two significant digits: 1.5 gives "1.5×".
    if (speed == 0.25f) return "\u00bc\u00d7";
    if (speed == 0.5f) return "\u00bd\u00d7";
    char buf[32];
    if (speed == std::floor(speed))
        std::snprintf(buf, sizeof buf, "%d\u00d7", static_cast<int>(speed));
    else
        std::snprintf(buf, sizeof buf, "%.2g\u00d7", static_cast<double>(speed));
    return buf;
}

std::string ReplayBar::ClockText(double seconds) {
    if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
    // The fraction is cut off, not rounded: 3725.9 becomes 3725, which splits into 1, 2 and 5 and
    // reads "1:02:05".
    const long total = static_cast<long>(seconds);
    const long h = total / 3600, m = total / 60 % 60, s = total % 60;
    char buf[32];
    if (h > 0)
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%02ld", h, m, s);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld", m, s);
    return buf;
}

double ReplayBar::SeekTime(double fraction, double duration) {
    // std::clamp would hand a NaN straight back, so bad input is answered before it.
    if (!std::isfinite(fraction) || !std::isfinite(duration) || duration <= 0) return 0;
    return std::clamp(fraction, 0.0, 1.0) * duration;
}

void ReplayBar::Draw(Application& app, ReplayPlayback& playback, float width) {
    const float h = 34;
    // Read once, so the label, the toggle and the probe at the end agree even when the click
    // changes the state.
    const bool paused = playback.Paused();
    if (ProbedButton(paused ? "Play" : "Pause", {78, h})) playback.SetPaused(!paused);
    ImGui::SameLine();
    const float current = playback.Speed();
    for (float s : SPEEDS) {
        const std::string label = SpeedLabel(s);
        const bool lit = std::abs(current - s) < 1e-3f;
        if (lit) ImGui::PushStyleColor(ImGuiCol_Button, ImGui::GetStyleColorVec4(ImGuiCol_ButtonActive));
        if (ProbedButton(label.c_str(), {44, h}) && !lit) playback.SetSpeed(s);
        if (lit) {
            ImGui::PopStyleColor();
            app.ProbeRect("replay-speed", label, ImGui::GetItemRectMin().x, ImGui::GetItemRectMin().y,
                          ImGui::GetItemRectSize().x, ImGui::GetItemRectSize().y);
        }
        ImGui::SameLine();
    }
    // The seek line takes what is left, less the time text at its right.
    const double duration = playback.Duration();
    const std::string length = ClockText(duration);
    // Measured with an hour-long placeholder, so the seek line keeps its width when the played
    // time grows from "59:59" to "1:00:00".
    const float textW = ImGui::CalcTextSize(("0:00:00 / " + length).c_str()).x + 12;
    const ImVec2 at = ImGui::GetCursorScreenPos();
    const float lineW = std::max(60.0f, width - (at.x - ImGui::GetWindowPos().x) - textW - 16);
    ImGui::InvisibleButton("##seek", {lineW, h});
    RecordWidget("replay seek");
    app.ProbeRect("tap:replay.seek", "", at.x, at.y, lineW, h);
    auto fractionAt = [&](float x) { return static_cast<double>((x - at.x) / lineW); };
    // This asks about the invisible button, so no other ImGui item may come in between.
    if (ImGui::IsItemActive()) {
        mDragging = true;
        mDragTime = SeekTime(fractionAt(ImGui::GetIO().MousePos.x), duration);
    } else if (mDragging) {
        mDragging = false;
        playback.SeekTo(mDragTime);
    }
    // On the release frame mDragging is already false, so this reads the position after SeekTo.
    const double shown = mDragging ? mDragTime : std::min(playback.Position(), duration);
    const float fill = duration > 0 ? static_cast<float>(std::clamp(shown / duration, 0.0, 1.0)) : 0;
    ImDrawList* dl = ImGui::GetWindowDrawList();
    const float cy = at.y + h * 0.5f;
    dl->AddRectFilled({at.x, cy - 3}, {at.x + lineW, cy + 3}, IM_COL32(70, 74, 86, 255), 3);
    dl->AddRectFilled({at.x, cy - 3}, {at.x + lineW * fill, cy + 3}, IM_COL32(245, 166, 36, 255), 3);
    dl->AddCircleFilled({at.x + lineW * fill, cy}, 8, ImGui::IsItemHovered() || mDragging ? IM_COL32_WHITE : IM_COL32(235, 235, 235, 230));
    ImGui::SameLine();
    const std::string time = ClockText(shown) + " / " + length;
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + (h - ImGui::GetTextLineHeight()) * 0.5f);
    ImGui::TextUnformatted(time.c_str());
    app.Probe("replay-time", time);
    app.Probe("replay-state", paused ? "paused" : "playing");
}

}  // namespace kravo::app
