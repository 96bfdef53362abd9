// Runs vumo-check-plugin on fixture plug-ins that each break one rule (and on
// good ones that break none) and checks its exit status and its report.
#include <elf.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/plugins.h"
#include "tests/support/sanitizers.h"

namespace {

using vumo_testing::ChildEnd;

ChildEnd run_checker(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {VUMO_CHECK_PLUGIN};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return vumo_testing::run_program(argv);
}

// The strings of the report's "violations" array.
std::vector<std::string> violations_of(const std::string& json) {
  std::vector<std::string> found;
  const std::string key = "\"violations\": [";
  std::size_t at = json.find(key);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no violations array in " << json;
    return found;
  }
  at += key.size();
  while (at < json.size() && json[at] != ']') {
    if (json[at] != '"') {
      ++at;
      continue;
    }
    std::string text;
    for (++at; at < json.size() && json[at] != '"'; ++at) {
      if (json[at] == '\\' && at + 1 < json.size()) ++at;
      text += json[at];
    }
    ++at;
    found.push_back(text);
  }
  return found;
}

std::string fixture(const char* name) { return std::string(VUMO_CHECK_FIXTURES) + "/" + name; }

// The fixtures link a stand-in runtime (fixtures/runtime.s) whose code is
// exact: the checker compares their runtime routines with its object.
ChildEnd check_fixture(const std::string& path) {
  return run_checker({"--runtime", fixture("runtime.o"), path});
}

struct CheckCase {
  const char* name;
  std::string path;
  int status;
  // Each must appear in one violation (exit status 1), in the report
  // (status 0) or on standard error (status 2).
  std::vector<std::string> expected;
  // The number of violations; -1 when any number will do.
  int violation_count;
};

void PrintTo(const CheckCase& check, std::ostream* out) { *out << check.name; }

class CheckPluginTest : public testing::TestWithParam<CheckCase> {};

TEST_P(CheckPluginTest, ReportsTheBrokenRule) {
  const CheckCase& check = GetParam();
  const ChildEnd run = check_fixture(check.path);
  EXPECT_EQ(run.exit_code(), check.status) << run.out << run.err;

  if (check.status == 2) {
    EXPECT_EQ(run.out, "") << "an input error prints no report";
    for (const std::string& text : check.expected)
      EXPECT_NE(run.err.find(text), std::string::npos) << "stderr: " << run.err;
    return;
  }

  // One JSON object on one line.
  ASSERT_FALSE(run.out.empty());
  EXPECT_EQ(run.out.front(), '{');
  EXPECT_EQ(run.out.substr(run.out.size() - 2), "}\n");
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);
  EXPECT_EQ(run.err, "");
  EXPECT_NE(run.out.find(check.status == 0 ? "\"ok\": true" : "\"ok\": false"), std::string::npos);

  const std::vector<std::string> violations = violations_of(run.out);
  if (check.violation_count >= 0)
    EXPECT_EQ(violations.size(), static_cast<std::size_t>(check.violation_count)) << run.out;
  if (check.status == 0) return;
  bool one_has_all = false;
  for (const std::string& violation : violations) {
    bool all = true;
    for (const std::string& text : check.expected)
      all = all && violation.find(text) != std::string::npos;
    one_has_all = one_has_all || all;
  }
  EXPECT_TRUE(one_has_all) << "no violation holds every expected text: " << run.out;
}

const CheckCase kCases[] = {
    {"good", fixture("good.so"), 0, {}, 0},
    {"good_c_runtime", fixture("good_c_runtime.so"), 0, {}, 0},
    {"missing_commit",
     fixture("missing_commit.so"),
     1,
     {"function two_returns (0x", ": return at 0x", "is not preceded by a call of __commit_tls"},
     1},
    {"other_call_last",
     fixture("other_call_last.so"),
     1,
     {"function commit_then_call (0x", "is not preceded by a call of __commit_tls"},
     1},
    {"tail_jump",
     fixture("tail_jump.so"),
     1,
     {"function tail_caller (0x", "leaves the function for 0x", "(helper)"},
     1},
    // An export's jump to its body is its return; a jump to another export is not.
    {"export_tail_jump", fixture("export_tail_jump.so"), 0, {}, 0},
    {"export_tail_jump_to_export",
     fixture("export_tail_jump_to_export.so"),
     1,
     {"function entry_point (0x", "leaves the function for 0x", "(help"},
     2},  // and the rule that only the host calls or jumps to an export
    {"indirect_jump",
     fixture("indirect_jump.so"),
     1,
     {"function jump_through (0x", "indirect jump at 0x"},
     1},
    {"cleanup_return",
     fixture("cleanup_return.so"),
     1,
     {"function with_cleanup (0x", "is not preceded by a call of __commit_tls"},
     1},
    {"runs_past_end",
     fixture("runs_past_end.so"),
     1,
     {"function falls_out (0x", "control runs past the end of the function"},
     1},
    {"import_malloc", fixture("import_malloc.so"), 1, {"import malloc is not allowed"}, 1},
    {"import_new", fixture("import_new.so"), 1, {"import _Znwm is not allowed"}, 1},
    {"import_memchr",
     fixture("import_memchr.so"),
     1,
     {"import memchr is not allowed: its loop over the bytes would run outside the meter; a "
      "metered plug-in has its own metered memchr"},
     1},
    {"extra_export", fixture("extra_export.so"), 1, {"export extra is not allowed"}, 1},
    {"init_array",
     fixture("init_array.so"),
     1,
     {".init_array entry at 0x", "(setup), not at linker start-up glue"},
     1},
    {"uncovered_code",
     fixture("uncovered_code.so"),
     1,
     {"in .text is not covered by any function symbol"},
     1},
    {"needed_library",
     fixture("needed_library.so"),
     1,
     {"needed library libvumo_check_dependency.so is not allowed"},
     1},
    {"stripped", fixture("stripped.so"), 1, {"cannot verify a stripped plug-in"}, 1},
    {"no_runtime", fixture("no_runtime.so"), 1, {"__commit_tls is not defined"}, -1},
    {"forge_budget",
     fixture("forge_budget.so"),
     1,
     {"the word at 0x",
      " in .data holds the address of __fuel_remaining, which only the "
      "metering runtime's routines may touch"},
     1},
    {"forge_through_got",
     fixture("forge_through_got.so"),
     1,
     {"function refill (0x",
      "refers to __fuel_remaining, which only the metering runtime's "
      "routines may touch"},
     1},
    // The runtime's exhaustion path writes its line and ends the process by
    // system calls: the C library's printf and exit are no imports at all.
    {"print_outside_exhaustion",
     fixture("exhaustion_imports.so"),
     1,
     {"import printf is not allowed: its work would run outside the meter"},
     2},
    {"exit_outside_exhaustion",
     fixture("exhaustion_imports.so"),
     1,
     {"import exit is not allowed: its work would run outside the meter"},
     2},
    {"refund",
     fixture("refund.so"),
     1,
     {"function refund (0x", "calls __check_fuel, which only __commit_tls may call"},
     1},
    {"runtime_copy",
     fixture("runtime_copy.so"),
     1,
     {"function quiet_commit (0x", "it is a second copy of the metering runtime's __commit_tls"},
     1},
    {"forged_runtime",
     fixture("forged_runtime.so"),
     1,
     {"function __commit_tls (0x",
      "it has the name of the metering runtime's __commit_tls but "
      "not its code"},
     -1},
    {"fake_glue",
     fixture("fake_glue.so"),
     1,
     {"function frame_dummy (0x",
      "it has the name of the start files' frame_dummy but not its code"},
     -1},
    {"forge_pending_fuel",
     fixture("forge_pending_fuel.so"),
     1,
     {"function forget_charges (0x",
      "__thread_local_fuel_used: changes it with MOV64mi32, which "
      "the pass's code never does"},
     1},
    {"negative_charge",
     fixture("negative_charge.so"),
     1,
     {"function refund_pending (0x", "adds a constant that is not positive to the pending fuel"},
     1},
    {"reset_memory",
     fixture("reset_memory.so"),
     1,
     {"function hide_memory (0x", "__curr_memory_usage: changes it with MOV64mi32"},
     1},
    {"counter_address",
     fixture("counter_address.so"),
     1,
     {"function leak_counter (0x",
      "writes the pending counts' address or a value computed from it to memory other than "
      "a stack slot"},
     1},
    // The store guard's comparisons with the pending counts' address pass;
    // any other use of the address is refused. (Six violations: the call
    // through the address is also one the indirect-call check refuses.)
    {"pending_guard", fixture("pending_guard.so"), 0, {}, 0},
    {"pending_address_write",
     fixture("pending_address_misuse.so"),
     1,
     {"function clear_pending (0x",
      "addresses memory with the pending counts' address or a value computed from it"},
     6},
    {"pending_address_reloaded",
     fixture("pending_address_misuse.so"),
     1,
     {"function clear_after_reload (0x",
      "addresses memory with the pending counts' address or a value computed from it"},
     6},
    {"pending_comparison_kept",
     fixture("pending_address_misuse.so"),
     1,
     {"function leak_comparison (0x",
      "writes the pending counts' address or a value computed from it to memory other than "
      "a stack slot"},
     6},
    {"pending_address_called",
     fixture("pending_address_misuse.so"),
     1,
     {"function jump_by_address (0x",
      "transfers control with the pending counts' address or a value computed from it"},
     6},
    // The thread pointer is the FS base, which metered code may not move.
    {"fs_base_written",
     fixture("thread_pointer.so"),
     1,
     {"function move_fs_base (0x", "(wrfsbaseq %rdi) writes a segment base register"},
     2},
    {"gs_base_written",
     fixture("thread_pointer.so"),
     1,
     {"function move_gs_base (0x", "(wrgsbaseq %rdi) writes a segment base register"},
     2},
    // System calls and protection-key rights are the runtime's alone; each
    // fixture function holds one such instruction.
    {"system_call",
     fixture("system_instructions.so"),
     1,
     {"function raw_syscall (0x", "(syscall) makes a system call, which no store guard checks"},
     13},
    {"interrupt_gate",
     fixture("system_instructions.so"),
     1,
     {"function interrupt_gate (0x", "(int $128) raises a software interrupt"},
     13},
    {"fast_system_call",
     fixture("system_instructions.so"),
     1,
     {"function fast_system_call (0x", "(sysenter) makes a system call"},
     13},
    {"protection_key_rights",
     fixture("system_instructions.so"),
     1,
     {"function set_key_rights (0x", "(wrpkru) sets the protection-key rights"},
     13},
    {"extended_state_loaded",
     fixture("system_instructions.so"),
     1,
     {"function load_extended_state (0x", "(xrstor (%rdi)) loads the extended processor state"},
     13},
    {"extended_state_loaded64",
     fixture("system_instructions.so"),
     1,
     {"function load_extended_state64 (0x", "(xrstor64 (%rdi)) loads the extended processor"},
     13},
    {"supervisor_state_loaded",
     fixture("system_instructions.so"),
     1,
     {"function load_supervisor_state (0x", "(xrstors (%rdi)) loads the extended processor"},
     13},
    {"supervisor_state_loaded64",
     fixture("system_instructions.so"),
     1,
     {"function load_supervisor_state64 (0x", "(xrstors64 (%rdi)) loads the extended processor"},
     13},
    {"pending_apart",
     fixture("pending_apart.so"),
     1,
     {"__thread_local_runtime_signature lies at thread-local offset 0x10, not 8 bytes after "
      "__thread_local_fuel_used (0x0): the store guard checks the thread's protected block as "
      "one of 24 bytes"},
     -1},  // its runtime is not the one the checker is given, either
    {"pending_signature_address",
     fixture("pending_address_misuse.so"),
     1,
     {"function signature_address (0x",
      "refers to the GOT slot of __thread_local_runtime_signature other than by loading it "
      "into a register"},
     6},
    {"hidden_allocation",
     fixture("hidden_allocation.so"),
     1,
     {"function take_quietly (0x",
      "calls vumo_alloc without the memory accounting the pass puts "
      "before every such call"},
     1},
    {"region_reference",
     fixture("region_reference.so"),
     1,
     {"function clear_total (0x",
      "refers to the counters' region at __vumo_counters+200 "
      "(MOV64mi32): metered code takes only the address of its start"},
     1},
    {"object_in_region",
     fixture("region_neighbour.so"),
     1,
     {"symbol intruder at 0x", "lies in the counters' region __vumo_counters at 0x"},
     2},
    {"word_into_region",
     fixture("region_neighbour.so"),
     1,
     {"the word at 0x",
      " in .data holds the address __vumo_counters+192: code could write into "
      "the counters through it"},
     2},
    {"checked_calls", fixture("checked_calls.so"), 0, {}, 0},
    {"unchecked_calls",
     fixture("unchecked_calls.so"),
     1,
     {"function unchecked (0x", "indirect call at 0x",
      "is not type-checked at its target (the pass puts `mov $-ID, %r10d; add -4(%REG), %r10d; "
      "je; ud2` before every call through a computed address)"},
     3},
    {"skipped_check",
     fixture("skipped_check.so"),
     1,
     {"function skipper (0x", "branch at 0x",
      "jumps into the type check of the indirect call at 0x", "the check could be skipped"},
     1},
    {"stray_type_id",
     fixture("stray_type_id.so"),
     1,
     {"the type id 0x12345678 of the checked call at 0x",
      " in .text, not as the type prefix of "
      "a function's entry: that call could land at 0x"},
     1},
    {"recorded_callback", fixture("recorded_callback.so"), 0, {}, 0},
    {"record_from_overwritten_table",
     fixture("forged_record.so"),
     1,
     {"function entry_point (0x", "call at 0x",
      "records a host callback from a table that may not be the one the host handed "
      "entry_point"},
     3},
    {"record_outside_entry_point",
     fixture("forged_record.so"),
     1,
     {"function record_elsewhere (0x",
      "reaches the runtime's record of a host callback, which only entry_point calls"},
     3},
    {"call_of_export",
     fixture("forged_record.so"),
     1,
     {"function record_elsewhere (0x", "calls or jumps to an export: only the host calls"},
     3},
    {"runpath",
     fixture("runpath.so"),
     1,
     {"DT_RUNPATH '/tmp/plugins' is not allowed: the loader would look for the plug-in's "
      "libraries there"},
     1},
    {"rpath", fixture("rpath.so"), 1, {"DT_RPATH '/tmp/plugins' is not allowed"}, 1},
    {"filter",
     fixture("filter.so"),
     1,
     {"DT_FILTER 'libc.so.6' is not allowed: the loader would take the plug-in's symbols from "
      "another library"},
     1},
    {"auxiliary", fixture("auxiliary.so"), 1, {"DT_AUXILIARY 'libc.so.6' is not allowed"}, 1},
    {"not_elf",
     std::string(VUMO_CHECK_FIXTURE_SOURCES) + "/not_elf.txt",
     2,
     {"not an ELF x86-64 shared object"},
     -1},
    // The personality the unwind information names: the runtime's, through
    // a read-only slot.
    {"personality_slot", fixture("personality_slot.so"), 0, {}, 0},
    {"personality_writable_slot",
     fixture("personality_writable_slot.so"),
     1,
     {"the unwind information's CIE at 0x", "reads its personality through the slot at 0x",
      " in .data, which stays writable after load (outside PT_GNU_RELRO)"},
     1},
    {"personality_of_cxx",
     fixture("personality_of_cxx.so"),
     1,
     {"the unwind information's CIE at 0x",
      " in .data.rel.ro, which holds the address of "
      "__gxx_personality_v0, not the metering runtime's personality routine __vumo_personality"},
     2},  // and the slot is a word that holds the address of a runtime-only import
    {"object_file", fixture("runtime.o"), 2, {"not a shared object"}, -1},
    {"missing_file",
     fixture("no_such_plugin.so"),
     2,
     {"no_such_plugin.so: cannot open the file"},
     -1},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, CheckPluginTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<CheckCase>& info) {
                           return std::string(info.param.name);
                         });

// ---- Writes past the store guard's compare ------------------------------------

// One function of fixtures/write_guards.s or landing_pads.s, and whether the checker proves
// its writes miss the counters: by default (string writes, and writes whose
// address the flow knows as a constant place of the image) and with
// --every-write (every write).
struct WriteGuardCase {
  const char* function;
  bool rejected_by_default;
  bool rejected_with_every_write;
  const char* reason;                         // in the first violation, when rejected
  std::size_t findings = 1;                   // violations of the function, when rejected
  std::size_t findings_with_every_write = 0;  // when not as many
};

void PrintTo(const WriteGuardCase& check, std::ostream* out) { *out << check.function; }

class WriteGuardTest : public testing::TestWithParam<WriteGuardCase> {};

const char* const kUnguarded =
    "write not guarded against the counters: no compare with the counters' region rules out "
    "the bytes it writes on every path to it";

const char* const kPendingUnguarded =
    "write not guarded against the counters: no compare with the thread's pending counts rules "
    "out the bytes it writes on every path to it";
const char* const kStackUnguarded =
    "write not guarded against the counters: no compare with the thread's machine-stack window "
    "rules out the bytes it writes on every path to it";
const char* const kThreadPointerWrite =
    "write not guarded against the counters: it writes relative to the thread pointer, which "
    "only the pass's pending-count write-outs may";
const char* const kUncheckedUnsafePointer =
    "the unsafe stack pointer holds a value moved down from one read from it that no compare "
    "with the unsafe stack's low end has checked, and other code may see it here";
const char* const kUncheckedUnsafeWrite =
    "(movq $1, (%rsi)) write not guarded against the counters: writes the unsafe stack from -32 "
    "to -24 from a value read from the unsafe stack pointer, outside the frame below it that a "
    "compare with the unsafe stack's low end has checked (none)";
const char* const kForgedUnsafePointer =
    "writes the unsafe stack pointer with a value other than one read from it or one read from "
    "it less at most 16777216 bytes (SafeStack's prologue, epilogue and restores), or the top of "
    "a variable-size object a compare showed room for";
const char* const kLostStack =
    "(subq $4096, %rsp) moves the stack pointer where the checker cannot follow it";

TEST_P(WriteGuardTest, ProvesTheWritesOfEachFunction) {
  const WriteGuardCase& check = GetParam();
  for (const bool every_write : {false, true}) {
    std::vector<std::string> arguments = {"--runtime", fixture("runtime.o")};
    if (every_write) arguments.push_back("--every-write");
    arguments.push_back(fixture("write_guards.so"));
    const ChildEnd run = run_checker(arguments);
    ASSERT_EQ(run.exit_code(), 1) << run.out << run.err;
    const std::string who = "function " + std::string(check.function) + " (0x";
    std::vector<std::string> found;
    for (const std::string& violation : violations_of(run.out))
      if (violation.rfind(who, 0) == 0) found.push_back(violation);
    const bool rejected = every_write ? check.rejected_with_every_write : check.rejected_by_default;
    if (!rejected) {
      EXPECT_TRUE(found.empty()) << (every_write ? "--every-write: " : "") << found.front();
      continue;
    }
    const std::size_t findings = every_write && check.findings_with_every_write != 0
                                     ? check.findings_with_every_write
                                     : check.findings;
    ASSERT_EQ(found.size(), findings) << (every_write ? "--every-write: " : "") << run.out;
    EXPECT_NE(found.front().find(": instruction at 0x"), std::string::npos) << found.front();
    // The first violation names the reason; where --every-write finds more,
    // one of them does.
    const auto last =
        every_write && check.findings_with_every_write != 0 ? found.end() : found.begin() + 1;
    EXPECT_TRUE(std::any_of(found.begin(), last, [&](const std::string& violation) {
      return violation.find(check.reason) != std::string::npos;
    })) << found.front();
  }
}

const WriteGuardCase kWriteGuardCases[] = {
    {"guarded_store", false, false, ""},
    {"region_only_store", false, true, kPendingUnguarded},
    {"unguarded_store", false, true, "(movq $1, (%rdi)) write not guarded"},
    {"computed_store", true, true,
     "(movq $-1, (%rax)) write not guarded against the counters: writes 8 bytes at 0x"},
    {"bypassed_guard", false, true, kUnguarded},
    {"redefined_pointer", false, true, kUnguarded},
    {"outside_window", false, true, "(movq $1, 256(%rdi)) write not guarded"},
    {"spilled_pointer", false, false, ""},
    {"checked_loop", false, false, ""},
    {"stepped_loop", false, true, "(movb $0, (%rdi)) write not guarded"},
    {"checked_fill", false, false, ""},
    {"partly_checked_fill", true, true, "(rep stosq %rax, %es:(%rdi)) write not guarded"},
    {"unchecked_fill", true, true, kUnguarded},
    {"thread_word_unchecked_fill", true, true,
     "(rep stosq %rax, %es:(%rdi)) write not guarded against the counters: no compare with the "
     "word at the thread pointer"},
    {"constant_writes", true, true, "which is not the plug-in's writable data"},
    // Frames deeper than a page: proven through their stack probes.
    {"probed_frame", false, false, ""},
    {"probe_loop_frame", false, false, ""},
    {"far_frame_write", false, true,
     "writes the frame at -8192 from the entry stack pointer, outside the 4096 bytes below the "
     "stack known to be there (0:"},
    {"skipped_page", false, true, "writes the frame at -12288 from the entry stack pointer"},
    {"uneven_probe_loop", false, true, kLostStack, 2},
    {"handed_probe_limit", false, true, kLostStack, 2},
    {"probe_loop_entered_inside", false, true, kLostStack, 2},
    // Joins and conditional moves of frame addresses, induction variables
    // that move together.
    {"joined_frame_addresses", false, false, ""},
    {"joined_with_pointer", false, true, kUnguarded},
    {"joined_far_frame", false, true, "writes the frame at -8232 from the entry stack pointer"},
    {"moved_frame_addresses", false, false, ""},
    {"moved_pointer", false, true, kUnguarded},
    {"paired_induction", false, false, ""},
    {"unpaired_induction", false, true, kUnguarded},
    // Loops whose range the preheader checked: accepted when the latch's
    // count is the one confirmed and bounded and the loop has one way in.
    {"ranged_loop", false, false, ""},
    {"ranged_walk", false, false, ""},
    {"ranged_loop_down", false, false, ""},
    {"ranged_loop_one_more", false, true, kUnguarded},
    {"ranged_loop_unbounded", false, true, kUnguarded},
    {"ranged_loop_redefined", false, true, kUnguarded},
    {"ranged_loop_entered_twice", false, true, kUnguarded},
    {"ranged_loop_entered_inside", false, true, kUnguarded, 2},
    // The count by a shift of a multiple of the step, a bound masked twice.
    {"ranged_shifted_count", false, false, ""},
    {"ranged_unmasked_count", false, true, kUnguarded},
    {"ranged_masked_twice", false, false, ""},
    {"ranged_masked_apart", false, true, kUnguarded},
    {"ranged_count_down", false, false, ""},
    {"ranged_count_down_past", false, true, kUnguarded},
    // An index bounded by its frame array's size, the window compares on
    // the cold way round; a distance of many terms from the pending counts.
    {"bounded_frame_index", false, false, ""},
    {"overrun_frame_index", false, true,
     "writes the frame from -80 to 8 from the entry stack pointer, outside the 4096 bytes below "
     "the stack known to be there"},
    {"unchecked_cold_path", false, true, kUnguarded},
    {"sum_address", false, false, ""},
    {"thread_pointer_distance", false, true, kPendingUnguarded},
    // A compare shared by two paths, a loop's pointer in a frame slot,
    // indices of 32 bits and shifted ones.
    {"shared_check", false, false, ""},
    {"shared_check_apart", false, true, kUnguarded},
    {"spilled_loop_pointer", false, false, ""},
    {"other_slot_pointer", false, true, kUnguarded},
    {"narrow_index", false, false, ""},
    {"shifted_index", false, false, ""},
    {"narrow_compare_of_wide_index", false, true, kUnguarded},
    // The machine stack's window: a compare with the span the runtime keeps
    // behind the GS base, of a start moved up for a write longer than the
    // window's lead.
    {"stack_window_unchecked", false, true, kStackUnguarded},
    {"stack_window_short_compare", true, true, kStackUnguarded},
    {"stack_window_constant_span", false, true, kStackUnguarded},
    {"stack_window_other_field", false, true, kStackUnguarded},
    // A constant address outside the image, compared with each zone.
    {"constant_address_guarded", false, false, ""},
    {"constant_address_unguarded", false, true, kPendingUnguarded},
    // Code nothing reaches, after a call that never returns.
    {"dead_after_stop_call", false, false, ""},
    {"dead_after_uneven_calls", false, true,
     "it pushes at a stack pointer the checker does not know as the function's frame", 3},
    // Landing pads (fixtures/landing_pads.s), entered from the calls their
    // exception table names with the registers those calls keep.
    {"pad_write_out", false, false, ""},
    {"pad_resets_fuel", true, true,
     "__thread_local_fuel_used: changes it with MOV64mi32, which the pass's code never does"},
    {"pad_clobbered_offset", false, true, kThreadPointerWrite},
    {"pad_after_stop", false, false, ""},
    {"pad_after_raising_call", false, true, kThreadPointerWrite},
    // Objects on the unsafe stack (fixtures/unsafe_stack.s): below a value
    // read from the unsafe stack pointer, inside the frame its check covers;
    // the pointer itself written only in SafeStack's shapes.
    {"unsafe_frame", false, false, ""},
    {"unsafe_frame_index", false, false, ""},
    {"unsafe_restore_only", false, false, ""},
    {"unsafe_write_before_check", false, true, kUncheckedUnsafeWrite},
    {"unsafe_write_below_frame", false, true, "writes the unsafe stack from -40 to -32"},
    {"unsafe_write_above_top", false, true, "writes the unsafe stack from 0 to 8"},
    {"unsafe_overrun_index", false, true, "writes the unsafe stack from -64 to 8"},
    {"unsafe_wrong_mask", false, true, kUncheckedUnsafeWrite},
    {"unsafe_wrong_edge", false, true, kUncheckedUnsafeWrite},
    {"unsafe_unchecked_return", true, true, kUncheckedUnsafePointer, 2},
    {"unsafe_call_before_check", true, true, kUncheckedUnsafePointer},
    {"unsafe_reload_before_check", true, true,
     "(movq %fs:(%r8), %rdx) the unsafe stack pointer holds a value moved down"},
    {"unsafe_forged_pointer", true, true, kForgedUnsafePointer},
    {"unsafe_forged_beside_pending", true, true, kForgedUnsafePointer},
    {"unsafe_raised_pointer", true, true, kForgedUnsafePointer},
    {"unsafe_far_frame", true, true, kForgedUnsafePointer},
    {"unsafe_long_index", false, false, ""},
    {"unsafe_long_index_overrun", false, true, "writes the unsafe stack from -64 to 8"},
    {"spill_lost_to_long_index", true, true, kForgedUnsafePointer, 1, 2},
    // A variable-size object: the new top below a value read, after the
    // branches that show its room.
    {"unsafe_variable_object", false, false, ""},
    {"unsafe_variable_object_no_room", true, true, kForgedUnsafePointer},
    {"unsafe_variable_object_unchecked", true, true, kForgedUnsafePointer},
    {"unsafe_variable_object_twice", true, true, kForgedUnsafePointer},
    {"unsafe_variable_object_overaligned", true, true, kForgedUnsafePointer},
    {"unsafe_frame_and_variable_object", false, false, ""},
    // The pointer's offset from its TLS descriptor's resolver.
    {"unsafe_frame_by_descriptor", false, false, ""},
    {"unsafe_forged_by_descriptor", true, true, kForgedUnsafePointer},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, WriteGuardTest, testing::ValuesIn(kWriteGuardCases),
                         [](const testing::TestParamInfo<WriteGuardCase>& info) {
                           return std::string(info.param.function);
                         });

// ---- Calls through computed addresses outside the plug-in's code ------------

// One function of fixtures/range_checks.s, and the reason the checker
// rejects its call, or nothing when it proves the call's target lies in the
// plug-in's own code.
struct RangeCheckCase {
  const char* function;
  const char* reason;
};

void PrintTo(const RangeCheckCase& check, std::ostream* out) { *out << check.function; }

class RangeCheckTest : public testing::TestWithParam<RangeCheckCase> {};

const char* const kNotRangeChecked =
    "is not range-checked: on some path to it, its target is not proven to lie in the "
    "plug-in's own code";

TEST_P(RangeCheckTest, ProvesEachCallReachesOnlyThePluginsCode) {
  const RangeCheckCase& check = GetParam();
  const ChildEnd run = check_fixture(fixture("range_checks.so"));
  ASSERT_EQ(run.exit_code(), 1) << run.out << run.err;
  const std::string who = "function " + std::string(check.function) + " (0x";
  std::vector<std::string> found;
  for (const std::string& violation : violations_of(run.out))
    if (violation.rfind(who, 0) == 0) found.push_back(violation);
  if (*check.reason == '\0') {
    EXPECT_TRUE(found.empty()) << found.front();
    return;
  }
  ASSERT_EQ(found.size(), 1u) << run.out;
  EXPECT_NE(found.front().find(check.reason), std::string::npos) << found.front();
}

const RangeCheckCase kRangeCheckCases[] = {
    {"range_checked", ""},
    {"range_checked_loop", ""},
    {"type_check_only", kNotRangeChecked},
    {"range_too_wide",
     "is range-checked against [0x0, +0x7fffffff) from the image's start, which is not inside "
     "the plug-in's own code [0x0, 0x"},
    {"range_one_past_the_code", "which is not inside the plug-in's own code [0x0, 0x"},
    {"other_pointer_checked", kNotRangeChecked},
    {"range_check_skipped", kNotRangeChecked},
    {"stale_range_in_loop", kNotRangeChecked},
    {"outside_edge_called", kNotRangeChecked},
    {"reloaded_after_check", kNotRangeChecked},
    {"tls_descriptor_call", ""},
    {"tls_descriptor_call_branched_into", "is not type-checked at its target"},
    {"tls_descriptor_call_other_slot", "is not type-checked at its target"},
    {"range_kept_across_resolver", ""},
    {"range_lost_across_call", kNotRangeChecked},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, RangeCheckTest, testing::ValuesIn(kRangeCheckCases),
                         [](const testing::TestParamInfo<RangeCheckCase>& info) {
                           return std::string(info.param.function);
                         });

TEST(CheckPluginReport, GoodPluginListsWhatWasChecked) {
  const ChildEnd run = check_fixture(fixture("good.so"));
  ASSERT_EQ(run.exit_code(), 0) << run.out;
  EXPECT_NE(run.out.find("\"exports\": [\"__curr_memory_usage\", \"__fuel_remaining\", "
                         "\"__max_memory_usage\", \"__runtime_signature\", "
                         "\"__total_memory_usage\", \"entry_point\", \"help\"]"),
            std::string::npos)
      << run.out;
  // entry_point, help, two_returns, sum_to, spin, give_up, merged_tail,
  // with_cleanup, aligned_tail, aligned_loop; the runtime's three routines
  // are not counted (the query returns without a commit and still passes).
  EXPECT_NE(run.out.find("\"functions_checked\": 10"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"returns_checked\": 10"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"vumo_alloc_error\""), std::string::npos) << run.out;
}

TEST(CheckPluginReport, CRuntimePluginNeedsOnlyLibc) {
  const ChildEnd run = check_fixture(fixture("good_c_runtime.so"));
  ASSERT_EQ(run.exit_code(), 0) << run.out;
  EXPECT_NE(run.out.find("\"needed\": [\"libc.so.6\"]"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\"__cxa_finalize\""), std::string::npos) << run.out;
}

// A metered plug-in built by vumo_add_metered_plugin() from ordinary C++
// that needs imports beyond the core's: each of them is there, and allowed.
TEST(CheckPluginReport, LegitimatePluginImportsWhatCompiledCxxNeeds) {
  if (vumo_testing::kSanitized) {
    GTEST_SKIP() << "a sanitizer build's plug-in imports the sanitizer runtime, which no fully "
                    "metered plug-in may call";
  }
  const ChildEnd run = run_checker({vumo_testing::plugin_path("vumo_check_legitimate_plugin")});
  ASSERT_EQ(run.exit_code(), 0) << run.out << run.err;
  for (const char* import :
       {"\"log\"", "\"__cxa_guard_acquire\"", "\"__dynamic_cast\"", "\"__cxa_pure_virtual\"",
        "\"abort\"", "\"__udivti3\"", "\"__divti3\"", "\"__umodti3\"", "\"__modti3\""})
    EXPECT_NE(run.out.find(import), std::string::npos) << import << " not imported: " << run.out;
  // std::string_view::find runs in the plug-in's own metered memchr.
  EXPECT_EQ(run.out.find("\"memchr\""), std::string::npos) << run.out;
}

// With --every-write, every write of an ordinary C++ plug-in (guarded by
// the pass where it must be, with landing pads) is proven to miss the
// counters.
TEST(CheckPluginReport, EveryWriteOfTheLegitimatePluginIsProven) {
  if (vumo_testing::kSanitized) {
    GTEST_SKIP() << "a sanitizer build's plug-in imports the sanitizer runtime, which no fully "
                    "metered plug-in may call";
  }
  const ChildEnd run =
      run_checker({"--every-write", vumo_testing::plugin_path("vumo_check_legitimate_plugin")});
  EXPECT_EQ(run.exit_code(), 0) << run.out << run.err;
  EXPECT_NE(run.out.find("\"violations\": []"), std::string::npos) << run.out;
}

// The routines are compared with the runtime archive given: against another
// runtime's code, the plug-in's own routines are not the runtime's.
TEST(CheckPluginReport, RuntimeRoutinesAreComparedWithTheGivenArchive) {
  const ChildEnd run = run_checker({"--runtime", fixture("runtime.o"),
                                    vumo_testing::plugin_path("vumo_check_legitimate_plugin")});
  EXPECT_EQ(run.exit_code(), 1) << run.out << run.err;
  EXPECT_NE(run.out.find("it has the name of the metering runtime's __commit_tls but not its code"),
            std::string::npos)
      << run.out;
  const ChildEnd missing =
      run_checker({"--runtime", fixture("no_such_runtime.a"), fixture("good.so")});
  EXPECT_EQ(missing.exit_code(), 2);
  EXPECT_NE(missing.err.find("no_such_runtime.a: cannot read the file"), std::string::npos)
      << missing.err;
}

TEST(CheckPluginCommandLine, HelpGoesToStandardOutput) {
  const ChildEnd run = run_checker({"--help"});
  EXPECT_EQ(run.exit_code(), 0);
  EXPECT_EQ(run.out.rfind("usage: vumo-check-plugin [--runtime ARCHIVE]", 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");
}

TEST(CheckPluginCommandLine, UsageErrorsExitWithStatus2) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{}, {"a.so", "b.so"}, {"--verbose"}}) {
    const ChildEnd run = run_checker(arguments);
    EXPECT_EQ(run.exit_code(), 2);
    EXPECT_EQ(run.out, "");
    EXPECT_NE(run.err.find("usage: vumo-check-plugin [--runtime ARCHIVE]"), std::string::npos)
        << run.err;
  }
}

// ---- Corrupt files -----------------------------------------------------------

using Bytes = std::vector<uint8_t>;

Bytes read_bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string write_temporary(const Bytes& bytes, const char* name) {
  const std::string path = testing::TempDir() + "/vumo_check_" + name + ".so";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
  return path;
}

Elf64_Phdr* dynamic_segment(Bytes& bytes) {
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  for (unsigned i = 0; i < header.e_phnum; ++i) {
    auto* segment =
        reinterpret_cast<Elf64_Phdr*>(bytes.data() + header.e_phoff + i * sizeof(Elf64_Phdr));
    if (segment->p_type == PT_DYNAMIC) return segment;
  }
  return nullptr;
}

// The file offset of the code of the function symbol `name`.
std::size_t code_offset(const Bytes& bytes, const char* name) {
  Elf64_Ehdr header;
  std::memcpy(&header, bytes.data(), sizeof(header));
  const auto* sections = reinterpret_cast<const Elf64_Shdr*>(bytes.data() + header.e_shoff);
  for (unsigned i = 0; i < header.e_shnum; ++i) {
    if (sections[i].sh_type != SHT_SYMTAB) continue;
    const Elf64_Shdr& names = sections[sections[i].sh_link];
    const auto* symbols = reinterpret_cast<const Elf64_Sym*>(bytes.data() + sections[i].sh_offset);
    for (std::size_t k = 0; k < sections[i].sh_size / sizeof(Elf64_Sym); ++k) {
      const char* symbol =
          reinterpret_cast<const char*>(bytes.data() + names.sh_offset + symbols[k].st_name);
      if (std::strcmp(symbol, name) != 0 || symbols[k].st_shndx == SHN_UNDEF) continue;
      const Elf64_Shdr& code = sections[symbols[k].st_shndx];
      return code.sh_offset + (symbols[k].st_value - code.sh_addr);
    }
  }
  ADD_FAILURE() << "no symbol " << name;
  return 0;
}

// Rewrites the tag of the plug-in's first DT_NEEDED entry.
void retag_needed(Bytes& bytes, int64_t tag) {
  Elf64_Phdr* segment = dynamic_segment(bytes);
  ASSERT_NE(segment, nullptr);
  auto* entry = reinterpret_cast<Elf64_Dyn*>(bytes.data() + segment->p_offset);
  for (; entry->d_tag != DT_NULL; ++entry)
    if (entry->d_tag == DT_NEEDED) {
      entry->d_tag = tag;
      return;
    }
  ADD_FAILURE() << "no DT_NEEDED entry";
}

struct Corruption {
  const char* name;
  std::function<void(Bytes&)> corrupt;
  int status;
  std::string expected;  // in a violation (status 1) or on standard error (status 2)
};

// Damaged headers must give a verdict, never a crash or an endless walk.
TEST(CheckPluginCorruptFile, GivesAVerdictWithoutCrashing) {
  const Corruption corruptions[] = {
      {"huge_init_array",
       [](Bytes& bytes) {
         Elf64_Phdr* segment = dynamic_segment(bytes);
         ASSERT_NE(segment, nullptr);
         auto* entry = reinterpret_cast<Elf64_Dyn*>(bytes.data() + segment->p_offset);
         for (; entry->d_tag != DT_NULL; ++entry)
           if (entry->d_tag == DT_INIT_ARRAYSZ) entry->d_un.d_val = uint64_t{1} << 44;
       },
       1, "(17592186044416 bytes) does not lie within the plug-in's sections"},
      {"dynamic_segment_outside_file",
       [](Bytes& bytes) {
         Elf64_Phdr* segment = dynamic_segment(bytes);
         ASSERT_NE(segment, nullptr);
         segment->p_offset = bytes.size() + 4096;
       },
       2, "malformed ELF file (the dynamic segment lies outside the file)"},
      {"truncated", [](Bytes& bytes) { bytes.resize(bytes.size() / 2); }, 2, "malformed ELF file"},
      // One byte of the runtime's commit changed (the prefix of its fuel
      // test, which then tests another register): no longer the runtime's
      // code, whatever its name.
      {"changed_commit",
       [](Bytes& bytes) { bytes[code_offset(bytes, "__commit_tls") + 13] ^= 0x01; }, 1,
       "function __commit_tls (0x"},
      {"audit_entry", [](Bytes& bytes) { retag_needed(bytes, 0x6ffffefc); }, 1,
       "DT_AUDIT 'libc.so.6' is not allowed: the loader would load an auditor that sees every "
       "binding"},
      {"text_relocations", [](Bytes& bytes) { retag_needed(bytes, DT_TEXTREL); }, 1,
       "DT_TEXTREL is not allowed: the loader would write into the plug-in's code"},
  };
  const Bytes good = read_bytes(fixture("good_c_runtime.so"));
  ASSERT_GT(good.size(), sizeof(Elf64_Ehdr));
  for (const Corruption& corruption : corruptions) {
    SCOPED_TRACE(corruption.name);
    Bytes bytes = good;
    corruption.corrupt(bytes);
    const ChildEnd run = check_fixture(write_temporary(bytes, corruption.name));
    EXPECT_EQ(run.exit_code(), corruption.status) << run.out << run.err;
    const std::string& where = corruption.status == 2 ? run.err : run.out;
    EXPECT_NE(where.find(corruption.expected), std::string::npos) << run.out << run.err;
  }
}

}  // namespace
