#include "coder/coder.h"
