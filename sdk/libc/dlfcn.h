/* Loading other libraries. */
#pragma once

#include <kandrel/dlfcn.h>
