"""The full table of policy_tools' public names, in the order loading creates them."""

import tarquel.morvane.utils.policy_tools as pt

MODULE = "tarquel.morvane.utils.policy_tools"
PUBLIC = ["trace_trial_sched", "get_best_policy", "calculate_show_scheduler",
          "pba_convert_user_policy", "fastaa_convert_user_policy", "parse_user_policy_schedule",
          "parse_user_policy", "write_back_result", "send_request", "convert_operator_space",
          "automl_proto_analyze", "locate_policy_value", "trial_result", "is_url"]
BINDINGS = ["os", "glob", "pd", "re", "logging", "np", "requests", "sys", "collections", "json",
            "copy", "Series", "DataFrame", "parse_log", "logger"]


def test_attributes_in_load_order():
    assert [n for n in vars(pt) if not n.startswith("__")] == BINDINGS + PUBLIC


def test_functions_carry_module_and_names():
    for name in PUBLIC:
        obj = getattr(pt, name)
        assert obj.__module__ == MODULE
        assert obj.__qualname__ == name
    assert [m.__qualname__ for m in (pt.trial_result.__init__, pt.trial_result.get_best_policy,
                                     pt.trial_result.dump_best_policy)] == [
        "trial_result.__init__", "trial_result.get_best_policy", "trial_result.dump_best_policy"]
    assert pt.calculate_show_scheduler.__doc__ is None
