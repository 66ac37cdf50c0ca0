// varnu_assets: builds the asset tree of the Varnu client out of a game installation.

#include "app/console_import.h"

int main(int argc, char** argv) {
    if (varnu::assets::wantsImportLater(argc, argv)) return varnu::assets::importLaterMain(argc, argv);
    // The window arrives with the wizard; until then the program starts and ends cleanly.
    return 0;
}
