/* An OEM configuration library. A test writes its JSON over the marker before it signs the file. */

static const char section[1024] = "@SECTION@";

int getstring(const char* name, const char** text) {
  if (__builtin_memcmp(name, "security", sizeof "security") != 0) return -1;
  *text = section;
  return 0;
}
