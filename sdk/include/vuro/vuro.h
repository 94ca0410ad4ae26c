// Every user call of Vuro, the RTOS under the shell and its hosted libraries.
#pragma once

#include <vuro/alloc.h>
#include <vuro/cache.h>
#include <vuro/clock.h>
#include <vuro/cond.h>
#include <vuro/console.h>
#include <vuro/exception.h>
#include <vuro/futex.h>
#include <vuro/memory.h>
#include <vuro/mutex.h>
#include <vuro/process.h>
#include <vuro/semaphore.h>
#include <vuro/signal.h>
#include <vuro/thread.h>
#include <vuro/tls.h>
#include <vuro/types.h>
