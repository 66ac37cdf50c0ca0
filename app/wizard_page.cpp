#include "app/app.h"

#include "ui/paper_ui.h"

namespace varnu::assets {

void App::draw(ui::PaperUI& ui, ImVec2 min, ImVec2 max) {
    (void)ui;
    (void)min;
    (void)max;
}

}  // namespace varnu::assets
