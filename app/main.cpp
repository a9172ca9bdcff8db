// Entry point of the back end: everything happens in the start-up code.
#include <cstdio>
#include <unistd.h>

int main() {
    // Until the request loop exists the process only reads its input to the end.
    char buf[4096];
    while (read(0, buf, sizeof buf) > 0) {
    }
    return 0;
}
