#include "app/wizard_layout.h"

#include <algorithm>

namespace varnu::assets {

namespace {

constexpr float kGap = 10;           // between two buttons, in units of s
constexpr float kBuildUnits = 180;   // the widths of the buttons, in layout units
constexpr float kStopUnits = 90;
constexpr float kInstallUnits = 170;
constexpr float kSaveUnits = 260;
constexpr float kRowGap = 16;        // the separator's gap above the action row, in s
constexpr float kRowHeight = 32;
constexpr float kLineGap = 6;        // above each line under the row
constexpr float kMinQuestions = 60;  // the questions' least height

}  // namespace

ActionRowLayout actionRowLayout(float minX, float maxX, float s, bool running) {
    const int gaps = running ? 3 : 2;
    const float units = kBuildUnits + (running ? kStopUnits : 0) + kInstallUnits + kSaveUnits;
    const float room = maxX - minX - gaps * kGap * s;
    ActionRowLayout row;
    row.unit = room > 0 ? room / units : 0;
    float x = minX;
    const auto place = [&](float& at, float& width, float buttonUnits) {
        at = x;
        width = buttonUnits * row.unit;
        x += width + kGap * s;
    };
    place(row.buildX, row.buildW, kBuildUnits);
    if (running) {
        place(row.stopX, row.stopW, kStopUnits);
    } else {
        row.stopX = x;
    }
    place(row.installX, row.installW, kInstallUnits);
    place(row.saveX, row.saveW, kSaveUnits);
    return row;
}

float bottomReserve(float s, const BottomRows& rows) {
    float reserve = (kRowGap + kRowHeight) * s;
    if (rows.guardHeight > 0) reserve += rows.guardHeight + kLineGap * s;
    if (rows.statusHeight > 0) reserve += rows.statusHeight + kLineGap * s;
    if (rows.buildStarted) reserve += (10 + 12 + 6) * s + rows.stageLineHeight + (8 + 190) * s;
    return reserve;
}

float questionsBottom(float minY, float maxY, float reserve, float s) {
    return std::max(maxY - reserve, minY + kMinQuestions * s);
}

}  // namespace varnu::assets
