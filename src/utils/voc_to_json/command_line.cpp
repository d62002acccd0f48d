// The command line: four options read with argparse, then one conversion.
#include "voc_to_json.hpp"

namespace voc_to_json {

namespace {

const char* const gpus_help = "number of gpus to use (only applicable to non-distributed training)";

// The parser comes from the module's argparse global and is called without a list, so it reads
// sys.argv. As argparse does, --help or an unknown option ends the run through SystemExit before
// any conversion starts.
py::object parse_args(const Args& a) {
    py::object parser = global(a.module(), "argparse")
                            .attr("ArgumentParser")(py::arg("description") = "Train a detector");
    // Without a type or required flag, each value arrives as text and a left-out option takes its
    // fallback.
    auto option = [&](const char* flag, const char* fallback, const char* help) {
        parser.attr("add_argument")(flag, py::arg("default") = fallback, py::arg("help") = help);
    };
    option("--image_prefix", "version1_xml", "the dir to save logs and models");
    option("--label_txt", "version1_xml/fake.txt", gpus_help);
    option("--input_txt", "version1_xml/fake.txt", gpus_help);
    option("--json_name", "'version1_coco/annotations/instances_val.json'", "random seed");
    return parser.attr("parse_args")();
}

}  // namespace

void def_command_line(morvane::Module& m) {
    m.def("parse_args", parse_args, {},
          "Reads the options --image_prefix, --label_txt, --input_txt and --json_name "
          "from the command line.");
}

// args is stored as a module global before begin is called. The call is positional: json_name
// lands in begin's output_json, and image_prefix goes last.
void run_main(morvane::Module& m) {
    py::handle module = m.handle();
    py::object args = global(module, "parse_args")();
    m.set("args", args);
    global(module, "begin")(args.attr("input_txt"), args.attr("label_txt"), args.attr("json_name"),
                            args.attr("image_prefix"));
}

}  // namespace voc_to_json
