#include "engine/engine_host.h"
