/* The module "dl" makes the dynamic-loading calls for a test. Handles and addresses are 32-bit words. */
#pragma once

enum DlMethod {
  kDlOpen = 2, /* name, mode, a whole file or nothing, out handle */
  kDlClose,    /* handle, out answer */
  kDlSymbol,   /* handle, name, out address */
  kDlError,    /* out text */
  kDlCall,     /* the address of an int(int), its argument, out answer */
  kDlRead,     /* address, out word */
  kDlInfo,     /* handle, request, out answer, out word */
  kDlWrite     /* address; writes the word that is there */
};
