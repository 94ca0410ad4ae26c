# Writes each block of a page that follows a line "<!-- example NAME -->" to the file NAME in `folder`.
/^<!-- example [^ ]+ -->$/ { name = $3; next }
/^```/ {
  inside = !inside
  file = inside && name != "" ? folder "/" name : ""
  if (file != "") printf "" > file
  name = ""
  next
}
inside && file != "" { print > file }
