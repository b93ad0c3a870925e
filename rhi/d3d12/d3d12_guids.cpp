// The interface ids of vkd3d's headers, defined once for the whole back end.
#define INITGUID
#include "d3d12_api.h"
