// The transform pipelines: the evaluation pipelines of scale_crop, the
// inception-style training pipeline, the policy transform and get_transform,
// which picks one of them by mode.
#include "image_feeder.hpp"

namespace image_feeder {

namespace {

using morvane::Args;
using morvane::global;

bool is(py::handle mode, const char* name) { return morvane::eq(mode, py::str(name)); }

// Only None selects the module's statistics. An empty dict is kept as given and reaches Normalize
// without a mean or std.
py::object stats_or_default(py::handle module, py::handle normalize) {
    if (normalize.is_none()) return imagenet_stats(module);
    return py::reinterpret_borrow<py::object>(normalize);
}

// Chooses the geometric steps by mode, then adds the tensor and normalisation steps that all modes
// share. The pipeline is printed each time one is built.
py::object scale_crop(const Args& a) {
    py::handle module = a.module();
    py::handle input_size = a.arg("input_size");
    py::handle scale_size = a.arg("scale_size");
    py::handle mode = a.arg("mode");
    py::object stats = stats_or_default(module, a.arg("normalize"));

    py::object transforms = global(module, "transforms");
    py::list t_list;
    // Given an integer, Resize sets the shorter side and keeps the proportions. With scale_size
    // 256 and input_size 224, a 500x375 picture becomes 341x256 and then its central 224x224.
    // scale_size defaults to None in the signature, so this mode and "tta" need it passed.
    if (is(mode, "crop")) {
        t_list.append(transforms.attr("Resize")(scale_size));
        t_list.append(transforms.attr("CenterCrop")(input_size));
    } else if (is(mode, "no_crop")) {
        // scale_size is not used here. With an integer input_size of 224 a 500x375 picture becomes
        // 298x224, so the output is square only for square input.
        t_list.append(transforms.attr("Resize")(input_size));
    } else if (is(mode, "tta")) {
        t_list.append(transforms.attr("Resize")(scale_size));
        // This crop is drawn at random, so repeated passes over one picture give different views,
        // unlike the two modes above.
        t_list.append(transforms.attr("RandomResizedCrop")(input_size));
    } else {
        // Deliberate: any other mode binds no step list, and the first step
        // appended to it fails as Python fails on a local never assigned.
        // Callers see UnboundLocalError for an unknown mode, not a new error.
        morvane::unbound_local("t_list");
    }
    // ToTensor has to come before Normalize, which works on tensors. It also brings 8-bit pixels
    // into 0..1, the scale of the default statistics: a first-channel value of 255 becomes 1.0 and
    // then (1.0 - 0.485) / 0.229, about 2.25.
    t_list.append(transforms.attr("ToTensor")());
    t_list.append(normalize_step(transforms, stats));
    morvane::print(py::str("t_list:{}").format(t_list));
    return transforms.attr("Compose")(t_list);
}

py::object inception_preproccess(const Args& a) {
    py::handle module = a.module();
    py::object stats = stats_or_default(module, a.arg("normalize"));
    py::object transforms = global(module, "transforms");
    py::list steps;
    // The random crop picks its own area and aspect ratio and resizes the result to input_size, so
    // no Resize and no scale_size are needed before it.
    steps.append(transforms.attr("RandomResizedCrop")(a.arg("input_size")));
    steps.append(transforms.attr("RandomHorizontalFlip")());
    steps.append(transforms.attr("ToTensor")());
    steps.append(normalize_step(transforms, stats));
    return transforms.attr("Compose")(steps);
}

// The extra keywords must carry policy and hp_policy_epochs, which PbaAugment reads from its
// **kwargs without defaults. The class is looked up on the module at call time, so a replaced
// PbaAugment is the one built.
py::object tarquel_preproccess(const Args& a) {
    py::handle module = a.module();
    py::object augment = global(module, "PbaAugment");
    py::dict named;
    named["normalize"] = stats_or_default(module, a.arg("normalize"));
    named["pre_transform"] = a.arg("pre_transform");
    return morvane::call_with(augment, py::make_tuple(a.arg("input_size"), a.arg("scale_size")),
                              morvane::merge_keywords(augment, named, keywords(a)));
}

// Two tables of modes, chosen by augment. With augment true: "morvane", "crop", "no_crop",
// "inception" and "normal". With augment false: whatever scale_crop accepts, plus "normal". The
// normalisation is the module's own in every branch.
py::object get_transform(const Args& a) {
    py::handle module = a.module();
    py::handle mode = a.arg("mode");
    py::object stats = imagenet_stats(module);

    auto evaluation = [&](py::handle crop_mode) {
        return global(module, "scale_crop")(py::arg("input_size") = a.arg("input_size"),
                                            py::arg("scale_size") = a.arg("scale_size"),
                                            py::arg("normalize") = stats,
                                            py::arg("mode") = crop_mode);
    };
    // "normal", the default mode, is the inception-style pipeline for
    // training and the centre crop for evaluation, so that the defaults of
    // get_transform and get_loaders give working pipelines.
    const bool normal = is(mode, "normal");
    if (morvane::truth(a.arg("augment"))) {
        // The only branch that forwards the extra keywords; the others drop them without
        // complaint, so get_loaders can pass its policy settings whatever the mode.
        if (is(mode, "morvane")) {
            py::object build = global(module, "tarquel_preproccess");
            py::dict named;
            named["input_size"] = a.arg("input_size");
            named["scale_size"] = a.arg("scale_size");
            named["normalize"] = stats;
            return morvane::call_with(build, py::tuple(),
                                      morvane::merge_keywords(build, named, keywords(a)));
        }
        // Training without augmentation: the result is the same pipeline that evaluation uses for
        // this mode.
        if (is(mode, "no_crop") || is(mode, "crop")) return evaluation(mode);
        if (is(mode, "inception") || normal)
            return global(module, "inception_preproccess")(
                py::arg("input_size") = a.arg("input_size"), py::arg("normalize") = stats);
        // "tta" ends here too, as it is accepted only with augment false. With assertions off the
        // caller receives None instead of a transform.
        MORVANE_ASSERT(false);
        return py::none();
    }
    // "morvane" and "inception" are not translated, so with augment false they reach scale_crop
    // and fail there as unknown modes.
    return evaluation(normal ? py::str("crop") : py::reinterpret_borrow<py::object>(mode));
}

}  // namespace

// The statistics are expanded into keyword arguments, so the keys of stats must be parameter names
// of Normalize, such as mean and std. PbaAugment builds its last step with this function too.
py::object normalize_step(py::handle transforms, py::handle stats) {
    py::object normalize = transforms.attr("Normalize");
    return morvane::call_with(normalize, py::tuple(),
                              morvane::merge_keywords(normalize, py::dict(), stats));
}

void def_pipelines(morvane::Module& m) {
    m.def("scale_crop", scale_crop,
          {"input_size",
           {"scale_size", py::none()},
           {"normalize", py::none()},
           {"mode", py::str("crop")}},
          "Evaluation pipeline for mode \"crop\", \"no_crop\" or \"tta\"; prints its t_list.");
    m.def("inception_preproccess", inception_preproccess, {"input_size", {"normalize", py::none()}},
          "Inception-style training pipeline: random resized crop, flip, tensor, normalise.");
    m.def("tarquel_preproccess", tarquel_preproccess,
          {"input_size",
           "scale_size",
           {"normalize", py::none()},
           {"pre_transform", py::bool_(true)},
           "**kwargs"},
          "The policy-mode training transform, a PbaAugment.");
    // augment defaults to true, so a call without arguments builds the inception-style pipeline
    // for 224 pixels; scale_size has no effect on it.
    m.def("get_transform", get_transform,
          {{"augment", py::bool_(true)},
           {"mode", py::str("normal")},
           {"input_size", py::int_(224)},
           {"scale_size", py::int_(256)},
           "**kwargs"},
          "The transform that augment and mode select.");
}

}  // namespace image_feeder
