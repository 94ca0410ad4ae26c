/* Needs one relocation of each type that the loader knows. */

extern int imported_function(int);
extern int imported_data;

__thread int per_thread = 5;
static int local_data;
int* pointers[] = {&local_data, &imported_data};

int entry(int x) { return imported_function(x) + imported_data + per_thread; }
