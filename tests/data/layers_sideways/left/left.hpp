// The other layer beside right/, which it must not use.
#pragma once

#include "base/base.hpp"
#include "right/right.hpp"
