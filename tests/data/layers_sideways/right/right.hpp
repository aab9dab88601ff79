// One of two layers side by side on base/.
#pragma once

#include "base/base.hpp"
