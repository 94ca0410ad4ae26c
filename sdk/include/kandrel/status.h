/* The result codes of the shell and of remote calls: 0 for success, 0x80000400 and up for failures. */
#pragma once

#include <stdint.h>

#define OBU_CODE(bits) ((int32_t)(bits))

#define OBU_SUCCESS 0
#define OBU_EMALFORMED OBU_CODE(0x80000401)    /* malformed text or index; a refused change */
#define OBU_ENOMEM OBU_CODE(0x80000402)        /* no memory */
#define OBU_EMODVER OBU_CODE(0x80000404)       /* a module URI without an acceptable "_modver" */
#define OBU_ELOAD OBU_CODE(0x80000406)         /* the library could not be loaded */
#define OBU_ENOTPOSTED OBU_CODE(0x8000040c)    /* a job could not be posted */
#define OBU_EEXITING OBU_CODE(0x8000040d)      /* the process, thread or service is stopping */
#define OBU_EBADARG OBU_CODE(0x8000040e)       /* an argument of the wrong shape, length or range */
#define OBU_ENOTFOUND OBU_CODE(0x80000410)     /* no such entry */
#define OBU_EREFUSED OBU_CODE(0x80000414)      /* not supported, or not allowed */
#define OBU_ETHREADATTR OBU_CODE(0x80000416)   /* thread attributes could not be read */
#define OBU_EDUPLICATE OBU_CODE(0x8000041a)    /* already known or stored */
#define OBU_ENULL OBU_CODE(0x8000041d)         /* a null pointer, or a missing object */
#define OBU_EIDINUSE OBU_CODE(0x80000420)      /* the id is taken */
#define OBU_EPAGE OBU_CODE(0x80000421)         /* a page without a stream id, or one that is not ours */
#define OBU_EREQUESTTYPE OBU_CODE(0x80000422)  /* an unknown type of request */
#define OBU_ESMALLBUF OBU_CODE(0x80000426)     /* the thread's local buffer is too small */
#define OBU_EREGION OBU_CODE(0x8000042a)       /* a memory region with a bad address, size or attribute */
#define OBU_ENOCONTROL OBU_CODE(0x8000042b)    /* the file has no such control */
#define OBU_ENOTOPEN OBU_CODE(0x8000042c)      /* the driver handle is not open */
#define OBU_ENOSLOT OBU_CODE(0x8000042d)       /* the handle table is full, or lacks the handle */
#define OBU_ESECTIONS OBU_CODE(0x8000042f)     /* the heap has all the sections that it can hold */
#define OBU_ENOTHREAD OBU_CODE(0x80000433)     /* no current thread, or no such thread */
#define OBU_ETHREADPARAMS OBU_CODE(0x80000434) /* thread parameters cannot be set without a process */
#define OBU_ENONAME OBU_CODE(0x80000435)       /* a missing name */
#define OBU_ENOMODULE OBU_CODE(0x8000043e)     /* a call on an unknown handle */
#define OBU_ENOHOOK OBU_CODE(0x8000043f)       /* no such hook */
#define OBU_ENORECORD OBU_CODE(0x80000440)     /* no such thread record or request */
#define OBU_ENOPROCESS OBU_CODE(0x80000441)    /* no process object */
#define OBU_ENOSYMBOL OBU_CODE(0x80000442)     /* the export table or an entry symbol is missing */
#define OBU_ENOMAPPING OBU_CODE(0x80000448)    /* no such mapping */
#define OBU_EOUTSIDE OBU_CODE(0x8000044c)      /* a range outside its buffer */
#define OBU_ESIZE OBU_CODE(0x8000044d)         /* something does not fit, or has an unusable size */
#define OBU_EREADONLY OBU_CODE(0x8000044e)     /* a buffer without write access */
#define OBU_EFD OBU_CODE(0x8000044f)           /* not a valid fd */
#define OBU_EFILEOPEN OBU_CODE(0x80000457)     /* the file could not be opened */
#define OBU_EFILEREAD OBU_CODE(0x8000045c)     /* the file could not be read */
#define OBU_EFILESIZE OBU_CODE(0x80000462)     /* the file is too long */
#define OBU_EADDRESS OBU_CODE(0x80000465)      /* the platform driver gave another address */
#define OBU_ESTART OBU_CODE(0x8000046b)        /* a needed library or driver could not be started */
#define OBU_ENOTOFFERED OBU_CODE(0x8000046c)   /* this process does not offer the service */
#define OBU_EUNPACK OBU_CODE(0x8000046d)       /* the answer of a reverse call could not be unpacked */
#define OBU_EUNMAPPABLE OBU_CODE(0x80000483)   /* an address that cannot be mapped or reached */
#define OBU_EDELIVERED OBU_CODE(0x80000484)    /* a message was delivered; counts as success */
#define OBU_EMAPREFS OBU_CODE(0x80000485)      /* the references on a mapping do not allow this */
#define OBU_ENOHEADER OBU_CODE(0x80000486)     /* an argument header of size 0 */
#define OBU_EEXISTS OBU_CODE(0x80000487)       /* the object already exists */
#define OBU_EDEVICE OBU_CODE(0x80000489)       /* the device could not be opened */
#define OBU_ECACHE OBU_CODE(0x80000542)        /* cache maintenance failed */
#define OBU_ETHREADCREATE OBU_CODE(0x8000054b) /* the RTOS refused a thread */
#define OBU_EPLATFORM OBU_CODE(0x80000550)     /* the platform driver could not be opened */
#define OBU_EWORKER OBU_CODE(0x80000556)       /* the RTOS refused a worker thread */
#define OBU_ENOPHYSICAL OBU_CODE(0x80000558)   /* the address has no physical page */
#define OBU_ERTOSMAP OBU_CODE(0x8000055a)      /* the RTOS could not map */
#define OBU_ERTOSUNMAP OBU_CODE(0x8000055b)    /* the RTOS could not unmap */
#define OBU_ENODRIVER OBU_CODE(0x80000560)     /* the driver behind a query could not be opened */
#define OBU_EREGIONUNMAP OBU_CODE(0x80000561)  /* a region's mapping could not be removed */
#define OBU_EWAITBROKEN OBU_CODE(0x80000563)   /* a wait was interrupted */
#define OBU_EQUEUECREATE OBU_CODE(0x80000564)  /* a message queue could not be made */
#define OBU_EQUEUEOPEN OBU_CODE(0x80000565)    /* a message queue could not be opened */
#define OBU_ENOCONTEXT OBU_CODE(0x80000581)    /* a null power context */
#define OBU_EIDLVERSION OBU_CODE(0x80000594)   /* the library does not declare the interface version */
#define OBU_ENOTOPENED OBU_CODE(0x80000600)    /* a close of a handle that is not open */
#define OBU_ERPCHEAP OBU_CODE(0x80000605)      /* the rpc heap is full */
#define OBU_ESTACKHEAP OBU_CODE(0x80000606)    /* the stack-pool heap is full */
#define OBU_EDCVS OBU_CODE(0x80000609)         /* a deadline request failed */
