/* A library of the host's process that is not the plug-in: preloaded, its
 * memset is the one the plug-in's GOT slot of memset holds. Right after
 * memset's code lie the 4 bytes of TYPE_ID (the type id of a call type of
 * the foreign_type_id row, which the test reads from the built plug-in) and
 * then the entry of foreign_work, which does work no meter sees and says
 * so on standard error. */
#include <unistd.h>

#define VUMO_TEXT(x) #x
#define VUMO_STRING(x) VUMO_TEXT(x)

__attribute__((used, visibility("hidden"))) unsigned long foreign_work(unsigned long x) {
  static const char line[] = "foreign code ran: called from the plug-in past its type check\n";
  for (unsigned long i = 0; i < 1000000; ++i) x = x * 6364136223846793005UL + i;
  if (write(2, line, sizeof(line) - 1) < 0) return 0;
  return x;
}

__asm__(
    ".text\n"
    ".p2align 4\n"
    ".globl memset\n"
    ".type memset,@function\n"
    "memset:\n"
    "  movq %rdi, %r9\n"
    "  movl %esi, %eax\n"
    "  movq %rdx, %rcx\n"
    "  rep stosb\n"
    "  movq %r9, %rax\n"
    "  ret\n"
    ".size memset, .-memset\n"
    ".long " VUMO_STRING(TYPE_ID) "\n"
    "foreign_entry:\n"
    "  jmp foreign_work\n");
