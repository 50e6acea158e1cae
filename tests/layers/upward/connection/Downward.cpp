// A fixture: a connection source that includes only what lies below it.
#include "connection/filetransfer/Blocks.h"
#include "update/PixelFormat.h"
#include "platform/fs/FileSystem.h"
