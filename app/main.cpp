// Entry point of the back end: process set-up, then the server main, which
// never returns.
#include "foundation/ProcessValues.h"
#include "app/Server.h"
#include "app/StartUp.h"

#include <string>
#include <vector>

int main(int argc, char **argv) {
    foundation::platformFlags();
    app::prepareProcess();
    foundation::fontFamily();
    app::serve(std::vector<std::string>(argv + 1, argv + argc));
}
