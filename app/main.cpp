// varnu_assets: builds the asset tree of the Varnu client out of a game installation. With
// "--import-later" and a later installation it runs the console import; otherwise it opens the
// window.

#include "app/console_import.h"
#include "app/window.h"

int main(int argc, char** argv) {
    if (varnu::assets::wantsImportLater(argc, argv)) return varnu::assets::importLaterMain(argc, argv);
    return varnu::assets::runWindow(argc, argv);
}
