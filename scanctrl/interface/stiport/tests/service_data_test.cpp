#include "sti_fixture.h"
