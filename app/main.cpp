// varnu_assets: builds the asset tree of the Varnu client out of a game installation.
// The window arrives with the wizard; until then the program starts and ends cleanly.

int main() { return 0; }
