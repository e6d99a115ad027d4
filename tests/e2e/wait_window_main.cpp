// tolmar-wait-window TITLE [SECONDS]: waits until the X server of $DISPLAY shows a top-level
// window with exactly this title (default bound 30 s), then prints its id and geometry as
// "0x<id> <width>x<height>+<x>+<y>". Exit status 1 when it did not appear. Used by
// scripts/run.sh.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tests/e2e/e2e_session.h"

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fputs("usage: tolmar-wait-window TITLE [SECONDS]\n", stderr);
        return 2;
    }
    const char* display = std::getenv("DISPLAY");
    const int seconds = argc == 3 ? std::atoi(argv[2]) : 30;
    _XDisplay* x = tolmar::E2eOpenDisplay(display ? display : "");
    if (x == nullptr) {
        std::fprintf(stderr, "tolmar-wait-window: cannot connect to \"%s\"\n",
                     display ? display : "");
        return 1;
    }
    tolmar::E2eWindow window;
    std::string error;
    if (!tolmar::E2eWaitForWindowTitle(x, argv[1], &window, seconds * 1000, &error)) {
        std::fprintf(stderr, "tolmar-wait-window: %s\n", error.c_str());
        return 1;
    }
    std::printf("0x%lx %dx%d+%d+%d\n", window.id, window.width, window.height, window.x, window.y);
    return 0;
}
