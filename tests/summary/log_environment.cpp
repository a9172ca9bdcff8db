// Every test of this executable sees INFO lines of every category.
#include "tests/support/InfoLogEnvironment.h"
