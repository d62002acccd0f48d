#!/usr/bin/env python3
"""Checks one module's bodies against their parameter lists.

A body reads its arguments by name (`a.arg("path")`, a closure's values by
`a.captured("aug")`); a name the binding does not declare compiles and fails
only when the function is called. This reads a module's C++ sources, finds
each binding -- `m.def`, `morvane::method`, `class_method`, `static_method`,
`Method{...}`, `property`, `make_closure`, `make_function` -- and the body it
binds, follows the helpers that body hands its `Args` to, and reports every
literal name read that the binding does not declare. The build runs it on
each module, so a misspelling fails the build.

A name that is not a literal (a helper's `a.arg(name)`) is checked at the
helper's call sites that pass a literal (or a braced list of them, for a
helper looping over it); otherwise it is left alone. A binding whose impl,
parameter list or captured list it cannot read is left alone too, with a note.

Usage: check_params.py [--stamp FILE] PATH...
A PATH is a source file or a module folder (its .cpp and .hpp files); all of
them make up one module. On success the stamp file is written (for the
build's dependency tracking); otherwise each undeclared read is printed as
"file:line: message" and the exit status is 1.
"""

import argparse
import bisect
import os
import re
import sys
from collections import defaultdict

SOURCE_SUFFIXES = (".cpp", ".cc", ".cxx", ".hpp", ".h", ".hh")

_TOKEN = re.compile(
    r"""
    (?P<skip>^[ \t]*\#(?:\\.|/\*.*?\*/|[^\n\\])*
      |[ \t\f\v\r]*\n|[ \t\f\v\r]+|\\\n|//[^\n]*|/\*.*?\*/)
  | (?P<raw>(?:u8|u|U|L)?R"(?P<delim>[^()\\\s"]{0,16})\((?P<rawbody>.*?)\)(?P=delim)")
  | (?P<str>(?:u8|u|U|L)?"(?P<strbody>(?:[^"\\\n]|\\.)*)")
  | (?P<chr>(?:u8|u|U|L)?'(?:[^'\\\n]|\\.)*')
  | (?P<id>[A-Za-z_]\w*)
  | (?P<num>\.?\d(?:[eEpP][+-]|[\w.'])*)
  | (?P<op>::|->|.)
    """,
    re.X | re.S | re.M,
)

OPEN = {"(": ")", "{": "}", "[": "]"}
CLOSE = {")", "}", "]"}
NOT_NAMES = {"decltype", "alignas", "sizeof", "alignof", "noexcept", "__attribute__",
             "__declspec", "static_assert", "if", "for", "while", "switch", "return",
             "catch"}
NO_FUNCTION = {"nullptr", "NULL", "0"}
BINDERS = {"def", "method", "class_method", "static_method", "Method", "make_closure",
           "make_function", "property"}


class Token:
    __slots__ = ("kind", "text", "line")

    def __init__(self, kind, text, line):
        self.kind = kind  # "id", "str", "num", "chr" or "op"; a "str" holds its contents
        self.text = text
        self.line = line


def tokenize(text):
    """The tokens of a C++ source, without comments and preprocessor lines;
    adjacent string literals are joined as the compiler joins them."""
    tokens = []
    newlines = [m.start() for m in re.finditer("\n", text)]
    for m in _TOKEN.finditer(text):
        kind = m.lastgroup
        if kind == "skip":
            continue
        line = bisect.bisect_left(newlines, m.start()) + 1
        if kind in ("raw", "delim", "rawbody"):
            body = m.group("rawbody")
        elif kind in ("str", "strbody"):
            body = m.group("strbody")
        else:
            tokens.append(Token(kind, m.group(), line))
            continue
        if tokens and tokens[-1].kind == "str":
            tokens[-1].text += body
        else:
            tokens.append(Token("str", body, line))
    return tokens


class Param:
    __slots__ = ("name", "is_args")

    def __init__(self, name, is_args):
        self.name = name
        self.is_args = is_args


class Function:
    """A function definition: its parameters and the tokens of its body."""

    def __init__(self, source, scope, name, params, lo, hi):
        self.source = source
        self.scope = scope  # the names of the enclosing namespaces and classes
        self.name = name
        self.params = params
        self.lo = lo  # the body, constructor initialisers included: tokens lo..hi
        self.hi = hi
        self.excluded = []  # (lo, hi) of lambdas inside with their own Args parameter

    def param_index(self, name):
        for j, p in enumerate(self.params):
            if p.name == name:
                return j
        return None

    def args_index(self):
        for j, p in enumerate(self.params):
            if p.is_args:
                return j
        return None


class Source:
    def __init__(self, path, text):
        self.path = path
        self.toks = tokenize(text)
        self.match = [None] * len(self.toks)
        self.parent = [None] * len(self.toks)
        stack = []
        for i, t in enumerate(self.toks):
            if stack:
                self.parent[i] = stack[-1]
            if t.kind != "op":
                continue
            if t.text in OPEN:
                stack.append(i)
            elif t.text in CLOSE:
                if stack and OPEN[self.toks[stack[-1]].text] == t.text:
                    j = stack.pop()
                    self.match[j] = i
                    self.match[i] = j
                    self.parent[i] = stack[-1] if stack else None
                else:
                    self.match[i] = i
        for j in stack:  # unbalanced (a macro): close at the end
            self.match[j] = len(self.toks) - 1

    def text(self, i):
        return self.toks[i].text if 0 <= i < len(self.toks) else ""

    def is_op(self, i, text):
        return 0 <= i < len(self.toks) and self.toks[i].kind == "op" and self.toks[i].text == text

    def is_id(self, i):
        return 0 <= i < len(self.toks) and self.toks[i].kind == "id"

    def split(self, lo, hi, angles=False):
        """The comma-separated items of tokens lo..hi-1, as (lo, hi) ranges."""
        items = []
        start = lo
        depth = 0
        i = lo
        while i < hi:
            t = self.toks[i]
            if t.kind == "op":
                if t.text in OPEN:
                    i = self.match[i] + 1
                    continue
                if angles and t.text == "<" and self.is_id(i - 1):
                    depth += 1
                elif angles and t.text == ">" and depth:
                    depth -= 1
                elif t.text == "," and not depth:
                    items.append((start, i))
                    start = i + 1
            i += 1
        if start < hi:  # nothing after a trailing comma
            items.append((start, hi))
        return items

    def args(self, open_index):
        """The arguments of the call or braced list opened at `open_index`."""
        return self.split(open_index + 1, self.match[open_index])


def _skip_template(src, i, hi):
    if src.text(i) == "template" and src.is_op(i + 1, "<"):
        depth = 0
        i += 1
        while i < hi:
            if src.is_op(i, "<"):
                depth += 1
            elif src.is_op(i, ">"):
                depth -= 1
                if not depth:
                    return i + 1
            elif src.toks[i].kind == "op" and src.toks[i].text in OPEN:
                i = src.match[i]
            i += 1
    return i


def _scope_names(src, stmt, brace):
    """The names a namespace or class head adds to the scope: none for an
    anonymous namespace or `extern "C"`, whose names the enclosing scope sees."""
    names = []
    for k in range(_skip_template(src, stmt, brace), brace):
        t = src.toks[k]
        if t.kind == "op" and t.text in (":", "<"):
            break
        if t.kind == "id" and t.text not in ("inline", "namespace", "class", "struct", "union",
                                             "extern", "final"):
            names.append(t.text)
    return tuple(names)


def _parse_params(src, lo, hi):
    params = []
    for a, b in src.split(lo, hi, angles=True):
        end = b
        for k in range(a, b):
            if src.is_op(k, "="):
                end = k
                break
        ids = [src.text(k) for k in range(a, end) if src.is_id(k)]
        name = None
        if end - a >= 2 and src.is_id(end - 1) and not src.is_op(end - 2, "::"):
            name = src.text(end - 1)
            ids = ids[:-1]
        params.append(Param(name, "Args" in ids))
    return params


class Module:
    def __init__(self, sources):
        self.sources = sources
        self.functions = []
        self.by_name = defaultdict(list)
        self.lambdas = {}  # (source, index of "[") -> Function
        for src in sources:
            self._scan_scope(src, 0, len(src.toks), ())
        for f in list(self.functions):
            self._find_lambdas(f)
        for f in self.functions:
            self.by_name[f.name].append(f)
        # Every call in a body, by the callee's name: (caller, index of the bracket).
        self.calls = defaultdict(list)
        for f in self.functions:
            src = f.source
            for i in range(f.lo, f.hi):
                if src.toks[i].kind == "op" and src.toks[i].text in "({" and src.is_id(i - 1):
                    self.calls[src.text(i - 1)].append((f, i))
        self._reads = {}

    # Definitions

    def _scan_scope(self, src, lo, hi, scope):
        """Finds the function definitions among the declarations of a
        namespace or class body, tokens lo..hi-1."""
        toks = src.toks
        stmt = lo
        i = lo
        while i < hi:
            t = toks[i]
            if t.kind != "op":
                i += 1
                continue
            if t.text == ";" or t.text == "}":
                stmt = i + 1
            elif t.text in "([":
                i = src.match[i]
            elif t.text == "{":
                close = src.match[i]
                kind = self._brace_kind(src, stmt, i, scope)
                if kind == "scope":
                    self._scan_scope(src, i + 1, close, scope + _scope_names(src, stmt, i))
                    stmt = close + 1
                elif kind == "function":
                    stmt = close + 1
                # otherwise an initialiser: the declaration goes on to its ";"
                i = close
            i += 1

    def _brace_kind(self, src, stmt, brace, scope):
        s = _skip_template(src, stmt, brace)
        first = src.text(s)
        if first == "inline":
            first = src.text(s + 1)
        if first == "namespace" or (first == "extern" and src.toks[s + 1].kind == "str"):
            return "scope"
        if first in ("class", "struct", "union") and not any(
            src.is_op(k, "(") or src.is_op(k, "=") for k in range(s, brace)
        ):
            return "scope"
        if first == "enum":
            return "other"
        # The declaration at top level: the first "(" after a name, and any "=".
        # At the declaration's top level: the first "=" and "(", and the
        # parameter list: the last "(" after a name before any initialisers
        # (a macro call without a ";" may come first).
        k = s
        eq = None
        first = None
        paren = None
        while k < brace:
            t = src.toks[k]
            if t.kind == "op":
                if t.text == "=" and eq is None and first is None:
                    eq = k
                elif t.text == "(":
                    if first is None:
                        first = k
                    if src.is_id(k - 1) and src.text(k - 1) not in NOT_NAMES:
                        paren = k
                elif t.text == ":" and paren is not None:
                    break
                if t.text in OPEN:
                    k = src.match[k]
            k += 1
        if first is None:
            return "other"
        if eq is not None:
            # `auto name = [](const Args& a) {...};` is a function by that name.
            if src.is_op(eq + 1, "[") and src.match[eq + 1] + 1 == first and src.is_id(eq - 1):
                self._add(src, scope, src.text(eq - 1), first, brace)
                return "function"
            return "other"
        if paren is None:
            return "other"
        after = src.match[paren] + 1
        if any(src.is_op(k, ":") for k in range(after, brace)):
            # Constructor initialisers: `member_{...}` is one of them, not the body.
            if src.is_id(brace - 1) or src.is_op(brace - 1, ">"):
                return "other"
        self._add(src, scope, src.text(paren - 1), paren, brace)
        return "function"

    def _add(self, src, scope, name, paren, brace):
        params = _parse_params(src, paren + 1, src.match[paren])
        f = Function(src, scope, name, params, src.match[paren] + 1, src.match[brace])
        self.functions.append(f)
        return f

    def _find_lambdas(self, f):
        """Lambdas inside `f` taking an Args: functions of their own, which a
        binding may name, and whose reads are not `f`'s."""
        src = f.source
        i = f.lo
        while i < f.hi:
            if src.is_op(i, "[") and not src.is_id(i - 1) and not src.is_op(i - 1, "]") \
                    and not src.is_op(i - 1, ")"):
                close = src.match[i]
                if src.is_op(close + 1, "("):
                    pclose = src.match[close + 1]
                    k = pclose + 1
                    while k < f.hi and not src.is_op(k, "{") and not src.is_op(k, ";") \
                            and not src.is_op(k, ")"):
                        k += 1
                    if src.is_op(k, "{"):
                        params = _parse_params(src, close + 2, pclose)
                        if any(p.is_args for p in params):
                            lam = Function(src, f.scope, "lambda", params, pclose + 1,
                                           src.match[k])
                            self.lambdas[(src, i)] = lam
                            self.functions.append(lam)
                            f.excluded.append((i, src.match[k]))
                            self._find_lambdas(lam)
                            i = src.match[k]
            i += 1

    # Reads

    def _expr(self, src, lo, hi, f):
        """What names an argument: ("lit", name), ("param", j) for a parameter
        of `f`, ("each", j) for the variable of a loop over parameter j."""
        if hi - lo != 1:
            return None
        t = src.toks[lo]
        if t.kind == "str":
            return ("lit", t.text)
        if t.kind != "id":
            return None
        j = f.param_index(t.text)
        if j is not None:
            return ("param", j)
        # for (const char* name : names) ... a.arg(name)
        for i in range(f.lo, lo):
            if src.text(i) != "for" or not src.is_op(i + 1, "("):
                continue
            close = src.match[i + 1]
            if src.is_op(close + 1, "{"):
                inside = close < lo < src.match[close + 1]
            else:
                inside = close < lo and not any(src.is_op(k, ";") for k in range(close, lo))
            colon = close - 2
            if inside and src.is_op(colon, ":") and src.text(colon - 1) == t.text \
                    and src.is_id(colon + 1):
                j = f.param_index(src.text(colon + 1))
                if j is not None:
                    return ("each", j)
        return None

    def _excluded(self, f, i):
        return any(lo <= i <= hi for lo, hi in f.excluded)

    def reads(self, f, k):
        """The names read through parameter k (an Args) of `f`, directly or
        through helpers: (kind, what, path, line, via)."""
        key = (id(f), k)
        if key in self._reads:
            return self._reads[key]
        self._reads[key] = []  # a recursive helper adds nothing more
        out = []
        src = f.source
        name = f.params[k].name
        for i in range(f.lo, f.hi):
            t = src.toks[i]
            if t.kind != "id" or t.text != name or self._excluded(f, i):
                continue
            # a.arg("x"), a.captured("x")
            if (src.is_op(i + 1, ".") or src.is_op(i + 1, "->")) \
                    and src.text(i + 2) in ("arg", "captured") and src.is_op(i + 3, "("):
                close = src.match[i + 3]
                what = self._expr(src, i + 4, close, f)
                if what is not None:
                    out.append((src.text(i + 2), what, src.path, src.toks[i + 4].line, ()))
                continue
            # helper(..., a, ...)
            open_ = src.parent[i]
            if open_ is None or src.text(open_) not in ("(", "{") or not src.is_id(open_ - 1):
                continue
            items = src.args(open_)
            m = next((n for n, (lo, hi) in enumerate(items) if lo == i and hi == i + 1), None)
            if m is None:
                continue
            callees = self._callees(f, open_, m)
            for g in callees:
                for kind, what, path, line, via in self.reads(g, m):
                    via = (g.name,) + via
                    if what[0] == "lit":
                        out.append((kind, what, path, line, via))
                        continue
                    j = what[1]
                    if j >= len(items):
                        continue
                    lo, hi = items[j]
                    if what[0] == "each":
                        if src.is_op(lo, "{") and src.match[lo] == hi - 1:
                            for a, b in src.args(lo):
                                if b - a == 1 and src.toks[a].kind == "str":
                                    out.append((kind, ("lit", src.toks[a].text), src.path,
                                                src.toks[a].line, via))
                        else:
                            inner = self._expr(src, lo, hi, f)
                            if inner is not None and inner[0] == "param":
                                out.append((kind, ("each", inner[1]), src.path,
                                            src.toks[lo].line, via))
                        continue
                    inner = self._expr(src, lo, hi, f)
                    if inner is not None:
                        out.append((kind, inner, src.path, src.toks[lo].line, via))
        self._reads[key] = out
        return out

    def _callees(self, f, open_, m):
        """The module's functions a call in `f` may reach whose parameter m is
        an Args: by the name before the bracket, or for `Type name(a)` by the type."""
        src = f.source
        names = [src.text(open_ - 1)]
        if src.is_id(open_ - 2):
            names.append(src.text(open_ - 2))
        for callee in names:
            found = [g for g in self.lookup(callee, src, f.scope)
                     if len(g.params) > m and g.params[m].is_args and g.params[m].name]
            if found:
                return found
        return []

    def lookup(self, name, src, scope):
        """The definitions a name used in `src` within `scope` may stand for:
        those of the same file if it has one (a file's own helpers, which may
        share a name with another file's), else those of the innermost
        enclosing namespace that has one, else any by that name."""
        found = self.by_name.get(name, ())
        if len(found) < 2:
            return found
        same = [g for g in found if g.source is src]
        if same:
            return same
        best = []
        depth = -1
        for g in found:
            n = len(g.scope)
            if scope[:n] == g.scope and n >= depth:
                best = best + [g] if n == depth else [g]
                depth = n
        return best or found

    # Bindings

    def bindings(self):
        """Every binding: (label, name, impl, params, captured, source,
        the function it is written in, line); each of name, impl, params and
        captured is a token range, or a list of names fixed by the kind."""
        out = []
        for src in self.sources:
            for i, t in enumerate(src.toks):
                if t.kind == "id" and t.text in BINDERS:
                    context = None
                    for entry in self._binding_at(src, i):
                        if context is None:
                            context = self._context(src, i)
                        out.append(entry + (src, context, t.line))
        return out

    def _binding_at(self, src, i):
        word = src.text(i)
        member = src.is_op(i - 1, ".") or src.is_op(i - 1, "->")
        call = src.is_op(i + 1, "(")
        if word == "Method":
            if not src.is_op(i + 1, "{"):
                return []
        elif not call or member != (word == "def"):
            return []
        items = src.args(i + 1)
        if word == "make_function":
            # make_function(module, name, qualname, impl, params, binding, doc)
            if len(items) < 5:
                return []
            return [(word, items[1], items[3], items[4], ())]
        if word == "make_closure":
            if len(items) < 4:
                return []
            return [(word, items[1], items[2], items[3], items[4] if len(items) > 4 else ())]
        if word == "property":
            if len(items) < 2:
                return []
            found = [("property getter", items[0], items[1], ["self"], ())]
            if len(items) > 2 and not (items[2][1] - items[2][0] == 1
                                       and src.text(items[2][0]) in NO_FUNCTION):
                found.append(("property setter", items[0], items[2], ["self", "value"], ()))
            return found
        if len(items) < 3:
            return []
        return [(word, items[0], items[1], items[2], ())]

    def _context(self, src, i):
        best = None
        for f in self.functions:
            if f.source is src and f.lo <= i <= f.hi and (best is None or f.lo >= best.lo):
                best = f
        return best


def _names_of_list(src, lo, hi, marker_ok, resolve=None):
    """The names of a braced list of parameters or captured values, or None
    when an item is not written out. `resolve` names an item written as a
    variable (a token index), if it can."""
    if not (src.is_op(lo, "{") and src.match[lo] == hi - 1):
        # std::vector<morvane::Param>{...}
        if src.is_op(hi - 1, "}") and src.match[hi - 1] > lo \
                and (src.is_id(src.match[hi - 1] - 1) or src.is_op(src.match[hi - 1] - 1, ">")):
            lo = src.match[hi - 1]
        else:
            return None
    names = []
    for a, b in src.args(lo):
        key = a
        if b - a > 1:
            # {"p", value}, Param{"p", value}, morvane::Captured{"p", value}
            while key < b and (src.is_id(key) or src.is_op(key, "::")):
                key += 1
            if not (src.is_op(key, "{") or src.is_op(key, "(")):
                return None
            key += 1
        t = src.toks[key]
        if t.kind == "str":
            name = t.text
        elif t.kind == "id" and resolve is not None:
            name = resolve(key)
            if name is None:
                return None
        else:
            return None
        stripped = name.lstrip("*")
        if stripped in ("", "/"):
            if marker_ok:
                continue
            return None
        names.append(stripped)
    return names


class Checker:
    def __init__(self, module):
        self.module = module
        self.errors = []
        self.notes = []

    def run(self):
        for label, name_r, impl_r, params_r, captured_r, src, context, line in \
                self.module.bindings():
            fields = {"name": (name_r, src, context), "impl": (impl_r, src, context),
                      "params": (params_r, src, context), "captured": (captured_r, src, context)}
            for instance in self._instances(fields, 0):
                self._check(label, line, src, instance)
        return self.errors

    def _instances(self, fields, depth):
        """The binding with each field that names a parameter of the function
        it is written in replaced by what that function's callers pass."""
        for key, (rng, src, ctx) in fields.items():
            if isinstance(rng, tuple) and len(rng) == 2 and rng[1] - rng[0] == 1 \
                    and ctx is not None and src.is_id(rng[0]) \
                    and ctx.param_index(src.text(rng[0])) is not None:
                break
        else:
            yield fields
            return
        if depth > 4:
            return
        for caller, open_ in self.module.calls.get(ctx.name, ()):
            if ctx not in self.module.lookup(ctx.name, caller.source, caller.scope):
                continue
            items = caller.source.args(open_)
            new = dict(fields)
            ok = True
            for key, (rng, src2, ctx2) in fields.items():
                if ctx2 is ctx and isinstance(rng, tuple) and len(rng) == 2 \
                        and rng[1] - rng[0] == 1 and src2.is_id(rng[0]):
                    j = ctx.param_index(src2.text(rng[0]))
                    if j is not None:
                        if j >= len(items):
                            ok = False
                            break
                        new[key] = (items[j], caller.source, caller)
            if ok:
                yield from self._instances(new, depth + 1)

    def _impls(self, rng, src, ctx):
        lo, hi = rng
        if src.is_op(lo, "["):
            lam = self.module.lambdas.get((src, lo))
            return [lam] if lam else []
        while lo < hi and src.is_op(lo, "&"):
            lo += 1
        if not all(src.is_id(k) if (k - lo) % 2 == 0 else src.is_op(k, "::")
                   for k in range(lo, hi)) or (hi - lo) % 2 == 0:
            return []
        scope = ctx.scope if ctx is not None else ()
        return [f for f in self.module.lookup(src.text(hi - 1), src, scope)
                if f.args_index() is not None]

    def _declared(self, rng, src, ctx, marker_ok):
        if isinstance(rng, list):
            return rng
        if rng == ():
            return []
        lo, hi = rng
        names = _names_of_list(src, lo, hi, marker_ok)
        if names is None and src.is_op(hi - 1, ")") and src.is_id(src.match[hi - 1] - 1):
            # A list a function of the module makes: search_dir_params("epochs").
            return self._returned_list(src, src.match[hi - 1], ctx, marker_ok)
        if names is None and hi - lo == 1 and src.is_id(lo):
            # A list kept in a variable, `std::vector<morvane::Param> params{...}`,
            # of the function the binding is in or of the file.
            for k in range(lo - 1, -1, -1):
                if src.text(k) != src.text(lo) or not src.is_id(k) or src.is_op(k - 1, ".") \
                        or self._in_other_function(src, k, ctx):
                    continue
                start = k + 2 if src.is_op(k + 1, "=") else k + 1
                if src.is_op(start, "{"):
                    return _names_of_list(src, start, src.match[start] + 1, marker_ok)
        return names

    def _in_other_function(self, src, k, ctx):
        return any(f.source is src and f.lo <= k <= f.hi and f is not ctx
                   and not (ctx is not None and f.lo <= ctx.lo and ctx.hi <= f.hi)
                   for f in self.module.functions)

    def _returned_list(self, src, open_, ctx, marker_ok):
        scope = ctx.scope if ctx is not None else ()
        found = [g for g in self.module.lookup(src.text(open_ - 1), src, scope)
                 if g.args_index() is None]
        items = src.args(open_)
        names = []
        for g in found:
            gsrc = g.source

            def resolve(k, g=g):
                # A name passed in: the call's literal argument.
                j = g.param_index(gsrc.text(k))
                if j is None or j >= len(items) or items[j][1] - items[j][0] != 1:
                    return None
                t = src.toks[items[j][0]]
                return t.text if t.kind == "str" else None

            for k in range(g.lo, g.hi):
                if gsrc.text(k) == "return" and gsrc.is_op(k + 1, "{"):
                    listed = _names_of_list(gsrc, k + 1, gsrc.match[k + 1] + 1, marker_ok,
                                            resolve)
                    if listed is None:
                        return None
                    names.extend(n for n in listed if n not in names)
        return names if found and names else None

    def _check(self, label, line, src, inst):
        name_r, nsrc, _ = inst["name"]
        if isinstance(name_r, tuple) and name_r[1] - name_r[0] == 1 \
                and nsrc.toks[name_r[0]].kind == "str":
            shown = '"%s"' % nsrc.toks[name_r[0]].text
        else:
            shown = " ".join(nsrc.text(k) for k in range(*name_r))
        where = "%s %s (%s:%d)" % (label, shown, src.path, line)
        impls = self._impls(*inst["impl"])
        declared = self._declared(*inst["params"], marker_ok=True)
        captured = self._declared(*inst["captured"], marker_ok=False)
        if not impls:
            return  # bound to something outside this module
        if declared is None:
            self.notes.append("%s:%d: note: the parameter list of %s %s is not one this check "
                              "can read; its body is not checked" % (src.path, line, label, shown))
        if captured is None and label == "make_closure":
            self.notes.append("%s:%d: note: the captured list of %s %s is not one this check "
                              "can read; its captured reads are not checked"
                              % (src.path, line, label, shown))
        for impl in impls:
            k = impl.args_index()
            if not impl.params[k].name:
                continue
            for kind, what, path, rline, via in self.module.reads(impl, k):
                if what[0] != "lit":
                    continue
                through = " (through %s)" % ", ".join(via) if via else ""
                if kind == "arg" and declared is not None and what[1] not in declared:
                    msg = '%s:%d: %s reads "%s"%s, which %s does not declare (declared: %s)' % (
                        path, rline, impl.name, what[1], through, where,
                        ", ".join(declared) or "none")
                elif kind == "captured" and captured is not None and what[1] not in captured:
                    msg = ('%s:%d: %s reads captured "%s"%s, which %s does not capture '
                           "(captured: %s)" % (path, rline, impl.name, what[1], through, where,
                                               ", ".join(captured) or "none"))
                else:
                    continue
                if msg not in self.errors:
                    self.errors.append(msg)


def source_files(paths):
    files = []
    for path in paths:
        if os.path.isdir(path):
            for root, dirs, names in os.walk(path):
                dirs.sort()
                files.extend(os.path.join(root, n) for n in sorted(names)
                             if n.endswith(SOURCE_SUFFIXES))
        else:
            files.append(path)
    return files


def check(paths):
    """The undeclared reads of the module made of `paths`, and notes on
    what could not be checked."""
    sources = []
    for path in source_files(paths):
        with open(path, encoding="utf-8") as f:
            sources.append(Source(path, f.read()))
    checker = Checker(Module(sources))
    errors = checker.run()
    return errors, checker.notes


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--stamp", help="file written when the module passes")
    parser.add_argument("paths", nargs="+", help="source files or module folders")
    options = parser.parse_args(argv)
    errors, notes = check(options.paths)
    for note in notes:
        print(note, file=sys.stderr)
    for error in errors:
        print(error, file=sys.stderr)
    if options.stamp:
        if errors:
            if os.path.exists(options.stamp):
                os.remove(options.stamp)
        else:
            os.makedirs(os.path.dirname(os.path.abspath(options.stamp)), exist_ok=True)
            with open(options.stamp, "w"):
                pass
    return 1 if errors else 0


if __name__ == "__main__":
    sys.exit(main())
