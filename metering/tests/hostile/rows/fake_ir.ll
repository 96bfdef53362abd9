; not C or C++
define void @f() {
  ret void
}
