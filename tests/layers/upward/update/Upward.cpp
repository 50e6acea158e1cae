// A fixture: an update source that reaches up into the connection classes.
#include "update/PixelFormat.h"
#include "wire/Wire.h"
#include "connection/VNCConnection.h"
