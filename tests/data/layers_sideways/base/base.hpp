// The lower layer of the sideways fixture.
#pragma once
