// The launcher executable's entry point.
#include "macosx/native/applauncher/MacLauncher.h"
#include "share/native/common/export.h"

// Exported, so that the runtime can enter the launcher again from inside its own start.
TVK_EXPORT int main(int argc, char** argv) {
    return MacLauncher::enter(argc, argv);
}
