/* A library whose code lies apart from its data. It reaches nothing by a fixed distance, so no GOT and no
 * PLT. */

int twice(int value) { return 2 * value; }

int (*pointer_to_twice)(int) = twice;
