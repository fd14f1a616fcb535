// qor_ui.exe: the settings program.

#include "app.h"

int main(int argc, char** argv) { return SettingsMain(argc, argv); }
