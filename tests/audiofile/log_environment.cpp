// Every audio file test runs with INFO lines and every category shown.
#include "tests/support/InfoLogEnvironment.h"
