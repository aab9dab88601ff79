// A header of the lower layer that reaches up by a relative path: the check must refuse it.
#include "../high/above.hpp"
