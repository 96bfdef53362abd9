# lit configuration of the metering pass's IR tests: IR in, checked IR out.
import lit.formats

config.name = "vumo-metering-pass"
config.test_format = lit.formats.ShTest(execute_external=False)
config.suffixes = [".ll", ".c", ".cpp"]
config.test_source_root = os.path.dirname(__file__)
config.test_exec_root = os.path.join(config.vumo_binary_dir, "metering-pass-tests")

config.environment["PATH"] = os.pathsep.join([config.llvm_tools_dir, config.environment.get("PATH", "")])
config.substitutions.append(("%vumo_pass", config.vumo_pass_plugin))
# The tests describe the initial-exec form of the thread-local counters
# whatever model the build chose; a test of descriptors asks for them after.
initial_exec = " -vumo-metering-tls-descriptors=false"
config.substitutions.append(
    ("%metering", "opt -load-pass-plugin=" + config.vumo_pass_plugin + " -passes=vumo-metering" +
     initial_exec))
config.substitutions.insert(0,
    ("%metering-per-block", "opt -load-pass-plugin=" + config.vumo_pass_plugin +
     " '-passes=vumo-metering<per-block>'" + initial_exec))
config.substitutions.append(("%clang", os.path.join(config.llvm_tools_dir, "clang")))
# clang reports every refusal of a module, where opt stops at the first.
config.substitutions.append(
    ("%refusals", os.path.join(config.llvm_tools_dir, "clang") +
     " -O0 -fpass-plugin=" + config.vumo_pass_plugin + " -c -x ir -o /dev/null"))
