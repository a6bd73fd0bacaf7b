"""Where the value a sink is given comes from, within one function.

A sink (exec/eval/compile, a shell, a deserialiser) is given an argument; its
origin is read from the syntax, in one pass over the statements of the
function above the call, in order (or of the parsed stretch at module level):

- HIGH: the result of a model call (`client.chat.completions.create(...)`,
  `llm.invoke(...)`, `completion(...)`, `agent.run(...)`), a parameter of a
  tool (a function decorated with a name holding "tool", or a LangChain
  tool's `_run`/`_arun`) or of a web handler (decorated with a route), a
  request's body or query (`request.json`, `req.body`), the environment
  (`os.environ`, `os.getenv`, `sys.argv`, `input()`), or a name assigned from
  one of those;
- CONSTANT: literals, lists and tuples of literals, f-strings and joins of
  constants, and names assigned only from those;
- UNKNOWN: everything else (a parameter of an ordinary function, an
  attribute of self, a call of a function of ours).

What it cannot see: values that flow through another function, a class
attribute, a container filled item by item or another file; an assignment
inside a branch counts as if it always ran (the last one above the sink
wins); JavaScript and TypeScript get only the literal test and the request
names (`req.body`, `req.query`, `req.params`).
"""

from __future__ import annotations

TYPE_CHECKING = False
if TYPE_CHECKING:
    from typing import Any

HIGH, UNKNOWN, CONSTANT = "high", "unknown", "constant"

# The last name of a call that returns a model's output, whatever it is called on.
_MODEL_CALLS = frozenset((
    b"invoke", b"ainvoke", b"generate_content", b"generate_content_async", b"completion",
    b"acompletion", b"chat_completion", b"call_llm", b"llm_call", b"run_sync", b"chat_complete",
))
# The last name of a call that returns a model's output when it is called on
# something named like a model, an agent, a chain or a client.
_MODEL_METHODS = frozenset((
    b"generate", b"agenerate", b"complete", b"acomplete", b"chat", b"achat", b"predict", b"run",
    b"arun", b"query", b"step", b"create", b"parse", b"stream",
))
_MODEL_RECEIVERS = (b"llm", b"model", b"agent", b"chain", b"client", b"completions", b"messages",
                    b"responses", b"openai", b"anthropic", b"runner", b"crew", b"graph", b"chat")
_ENV_CALLS = frozenset((b"os.getenv", b"os.environ.get", b"getenv", b"input", b"environ.get"))
_ENV_VALUES = (b"os.environ", b"sys.argv", b"environ")
_REQUEST_NAMES = frozenset((b"request", b"req"))
_REQUEST_FIELDS = frozenset((
    b"json", b"body", b"form", b"args", b"query", b"params", b"query_params", b"data", b"values",
    b"files", b"get_json", b"text", b"content",
))
# Calls whose result is their argument's text reshaped: the origin passes through.
_PASS_THROUGH = frozenset((
    b"str", b"format", b"join", b"strip", b"lstrip", b"rstrip", b"replace", b"loads",
    b"decode", b"encode", b"lower", b"upper", b"split", b"get", b"dedent", b"b64decode", b"bytes",
    b"f", b"fromhex", b"read", b"group",
))
_LITERALS = frozenset((
    "integer", "float", "true", "false", "none", "null", "undefined", "number", "concatenated_string",
))


def combine(origins: list[str]) -> str:
    """HIGH if any part is, CONSTANT if every part is, else UNKNOWN."""
    if HIGH in origins:
        return HIGH
    return CONSTANT if all(o == CONSTANT for o in origins) else UNKNOWN


class Origins:
    """The origins of the names of one function (or stretch), up to one
    byte: built once per sink from the statements above it."""

    def __init__(self, call: Any) -> None:
        self.names: dict[bytes, str] = {}
        self.parameters: dict[bytes, str] = {}
        function = call.parent
        while function is not None and function.type not in ("function_definition", "function_declaration",
                                                             "method_definition", "arrow_function"):
            function = function.parent
        if function is not None:
            tainted = _tool_or_handler(function)
            parameters = function.child_by_field_name("parameters")
            for parameter in parameters.named_children if parameters is not None else ():
                name = _parameter_name(parameter)
                if name is not None and name not in (b"self", b"cls"):
                    self.parameters[name] = HIGH if tainted or name in _REQUEST_NAMES else UNKNOWN
            body = function.child_by_field_name("body")
        else:
            body = call
            while body.parent is not None:
                body = body.parent
        if body is not None:
            self._read(body, call.start_byte)

    def _read(self, block: Any, until: int) -> None:
        """The assignments of the statements in `block` that start before
        `until`, in order; into compound statements, not into definitions."""
        for statement in block.named_children:
            if statement.start_byte >= until:
                return
            kind = statement.type
            if kind in ("function_definition", "class_definition", "decorated_definition"):
                continue
            if kind == "expression_statement":
                for child in statement.named_children:
                    self._assign(child)
                continue
            if kind in ("lexical_declaration", "variable_declaration"):
                for child in statement.named_children:
                    if child.type == "variable_declarator":
                        name, value = child.child_by_field_name("name"), child.child_by_field_name("value")
                        if name is not None and value is not None and name.type == "identifier":
                            self.names[name.text] = self.of(value)
                continue
            if kind == "for_statement":
                target, source = statement.child_by_field_name("left"), statement.child_by_field_name("right")
                if target is not None and source is not None:
                    self._bind(target, self.of(source))
            if kind == "with_statement":
                for item in _descendants(statement, "as_pattern"):
                    alias = item.child_by_field_name("alias")
                    if alias is not None and item.named_children:
                        self._bind(alias, self.of(item.named_children[0]))
            for child in statement.named_children:
                if child.type in ("block", "else_clause", "elif_clause", "except_clause", "finally_clause",
                                  "statement_block"):
                    inner = child if child.type in ("block", "statement_block") else \
                        child.child_by_field_name("body") or child
                    self._read(inner, until)

    def _assign(self, node: Any) -> None:
        if node.type == "assignment":
            left, right = node.child_by_field_name("left"), node.child_by_field_name("right")
            if left is not None and right is not None:
                self._bind(left, self.of(right))
        elif node.type == "augmented_assignment":
            left, right = node.child_by_field_name("left"), node.child_by_field_name("right")
            if left is not None and right is not None and left.type == "identifier":
                self.names[left.text] = combine([self.of(left), self.of(right)])
        elif node.type == "assignment_expression":  # JavaScript: x = y
            left, right = node.child_by_field_name("left"), node.child_by_field_name("right")
            if left is not None and right is not None and left.type == "identifier":
                self.names[left.text] = self.of(right)

    def _bind(self, target: Any, origin: str) -> None:
        if target.type == "identifier":
            self.names[target.text] = origin
        elif target.type in ("pattern_list", "tuple_pattern", "list_pattern", "as_pattern_target"):
            for child in target.named_children:
                self._bind(child, origin)

    def of(self, node: Any) -> str:
        """The origin of the value of expression `node`."""
        kind = node.type
        if kind == "string" or kind == "template_string":
            parts = [self.of(child.named_children[0] if child.named_children else child)
                     for child in node.named_children
                     if child.type in ("interpolation", "template_substitution")]
            return combine(parts)
        if kind in _LITERALS:
            return combine([self.of(child) for child in node.named_children
                            if child.type not in ("string_start", "string_end")])
        if kind in ("list", "tuple", "array", "set", "parenthesized_expression", "binary_operator",
                    "binary_expression", "boolean_operator", "not_operator", "unary_operator",
                    "conditional_expression", "ternary_expression", "keyword_argument", "pair",
                    "dictionary", "object", "list_splat", "spread_element"):
            parts = [self.of(child) for child in node.named_children
                     if child.type not in ("comment", "property_identifier")]
            return combine(parts) if parts else CONSTANT
        if kind in ("await", "await_expression"):
            return combine([self.of(child) for child in node.named_children])
        if kind == "identifier":
            name = node.text
            if name in self.names:
                return self.names[name]
            if name in self.parameters:
                return self.parameters[name]
            return UNKNOWN
        if kind in ("attribute", "member_expression", "subscript", "subscript_expression"):
            text = node.text
            if text.startswith(_ENV_VALUES):
                return HIGH
            base = node.named_children[0] if node.named_children else None
            if base is not None and base.type == "identifier" and base.text in _REQUEST_NAMES:
                last = node.named_children[-1]
                if kind in ("subscript", "subscript_expression") or last.text in _REQUEST_FIELDS:
                    return HIGH
            return self.of(base) if base is not None else UNKNOWN
        if kind in ("call", "call_expression"):
            return self._call(node)
        return UNKNOWN

    def _call(self, node: Any) -> str:
        function = node.child_by_field_name("function")
        arguments = node.child_by_field_name("arguments")
        if function is None:
            return UNKNOWN
        callee = function.text
        last = callee.rsplit(b".", 1)[-1]
        receiver = callee[:-len(last) - 1].lower() if b"." in callee else b""
        if callee in _ENV_CALLS:
            return HIGH
        if last in _MODEL_CALLS or (last in _MODEL_METHODS and any(r in receiver for r in _MODEL_RECEIVERS)):
            return HIGH
        if receiver in _REQUEST_NAMES and last in _REQUEST_FIELDS:
            return HIGH
        if last == b"dumps":
            return CONSTANT  # what this code serialised itself (`pickle.loads(pickle.dumps(x))`)
        if last in _PASS_THROUGH:
            parts = [self.of(child) for child in (arguments.named_children if arguments is not None else ())
                     if child.type != "comment"]
            if function.type in ("attribute", "member_expression") and function.named_children:
                parts.append(self.of(function.named_children[0]))
            return combine(parts) if parts else UNKNOWN
        return UNKNOWN


def first_argument(call: Any) -> Any:
    """The first positional argument of a call, or None."""
    arguments = call.child_by_field_name("arguments")
    if arguments is None:
        return None
    for child in arguments.named_children:
        if child.type not in ("comment", "keyword_argument"):
            return child
    return None


def _parameter_name(parameter: Any) -> bytes | None:
    name = parameter if parameter.type == "identifier" else (
        parameter.child_by_field_name("name") or parameter.child_by_field_name("pattern"))
    if name is None and parameter.named_children:
        name = parameter.named_children[0]
    if name is None or name.type != "identifier":
        return None
    text: bytes = name.text
    return text


def _tool_or_handler(function: Any) -> bool:
    """Whether a function's parameters come from a model or a request: it is
    decorated as a tool or a route, or it is a LangChain tool's _run."""
    name = function.child_by_field_name("name")
    if name is not None and name.text in (b"_run", b"_arun"):
        return True
    decorated = function.parent
    if decorated is None or decorated.type != "decorated_definition":
        return False
    for decorator in decorated.named_children:
        if decorator.type != "decorator":
            continue
        text = decorator.text.lower()
        if b"tool" in text or b"route" in text or any(
                verb in text for verb in (b".get(", b".post(", b".put(", b".patch(", b".delete(",
                                          b".websocket(")):
            return True
    return False


def _descendants(node: Any, kind: str) -> list[Any]:
    found, stack = [], [node]
    while stack:
        current = stack.pop()
        if current.type == kind:
            found.append(current)
            continue
        if current.type in ("block", "statement_block"):
            continue  # the statements of the body are read in order elsewhere
        stack.extend(current.named_children)
    return found
