// PbaAugment: the per-image training transform of the policy mode. A
// geometric pre-transform, the policy transform of the current epoch, a cast
// to 8-bit pixels and a normalised tensor.
#include "image_feeder.hpp"

namespace image_feeder {

namespace {

using morvane::Args;
using morvane::global;

py::object augment_init(const Args& a) {
    py::handle module = a.module();
    py::handle self = a.arg("self");
    py::dict kwargs = keywords(a);

    // Resolved before the post-transform is built below, which reads the attribute back from self.
    py::object normalize = py::reinterpret_borrow<py::object>(a.arg("normalize"));
    if (normalize.is_none()) normalize = imagenet_stats(module);
    py::setattr(self, "normalize", normalize);

    // Both keys are required although the signature does not name them: indexing the dict raises
    // KeyError when one is missing. get_loaders supplies hp_policy_epochs itself, while policy has
    // to come from its caller.
    py::object policy = kwargs["policy"];
    py::object epochs = kwargs["hp_policy_epochs"];
    py::setattr(
        self, "morvane_transform",
        global(module, "MorvaneTransform")
            .attr("create")(policy, py::arg("stage") = "search", py::arg("train_epochs") = epochs));

    py::object transforms = global(module, "transforms");
    py::object pre;
    // With the defaults the shorter side goes to 256, then a random region is resized to 224x224
    // and flipped half the time. Without the pre-transform only the shorter side is set to
    // input_size, and nothing in this step is random.
    if (morvane::truth(a.arg("pre_transform"))) {
        py::list steps;
        steps.append(transforms.attr("Resize")(a.arg("scale_size")));
        steps.append(transforms.attr("RandomResizedCrop")(a.arg("input_size")));
        steps.append(transforms.attr("RandomHorizontalFlip")());
        pre = transforms.attr("Compose")(steps);
    } else {
        pre = transforms.attr("Resize")(a.arg("input_size"));
    }
    py::setattr(self, "pre_transform", pre);

    // Kept apart from the geometric steps because the policy transform and the 8-bit cast run
    // between the two.
    py::list post;
    post.append(transforms.attr("ToTensor")());
    post.append(normalize_step(transforms, self.attr("normalize")));
    py::setattr(self, "post_transform", transforms.attr("Compose")(post));
    return py::none();
}

py::object call(const Args& a) {
    py::handle self = a.arg("self");
    py::object image = py::reinterpret_borrow<py::object>(a.arg("img"));
    py::object pre = self.attr("pre_transform");
    // __init__ always sets a pre-transform; setting the attribute to None afterwards skips the
    // step.
    if (morvane::truth(pre)) image = pre(image);
    image = self.attr("morvane_transform").attr("apply")(image);
    // The policy result must be a NumPy array, as astype is called on it. The cast matters because
    // ToTensor divides by 255 only for 8-bit arrays and leaves floats at their scale. It drops
    // fractions: 200.7 becomes 200, then about 0.784.
    image = image.attr("astype")(global(a.module(), "np").attr("uint8"));
    return self.attr("post_transform")(image);
}

// Reached from PicReader's set_epoch when this object is the reader's transform. The epoch is not
// stored here; the policy transform alone receives it.
py::object augment_set_epoch(const Args& a) {
    a.arg("self").attr("morvane_transform").attr("set_epoch")(a.arg("indx"));
    return py::none();
}

py::object augment_reset_policy(const Args& a) {
    a.arg("self").attr("morvane_transform").attr("reset_policy")(a.arg("new_hparams"));
    return py::none();
}

}  // namespace

void def_policy_transform(morvane::Module& m) {
    // normalize defaults to None rather than to the statistics, so the module attribute is looked
    // up when an object is made, not when the class is.
    m.make_class(
        "PbaAugment", py::tuple(),
        {
            morvane::method("__init__", augment_init,
                            {"self",
                             {"input_size", py::int_(224)},
                             {"scale_size", py::int_(256)},
                             {"normalize", py::none()},
                             {"pre_transform", py::bool_(true)},
                             "**kwargs"}),
            morvane::method(
                "__call__", call, {"self", "img"},
                "Pre-transform, the policy of the current epoch, 8-bit cast, normalised tensor."),
            morvane::method("set_epoch", augment_set_epoch, {"self", "indx"},
                            "Hand the epoch on to the policy transform."),
            morvane::method("reset_policy", augment_reset_policy, {"self", "new_hparams"},
                            "Hand new policy hyperparameters on to the policy transform."),
        },
        "Training transform of the policy mode.");
}

}  // namespace image_feeder
