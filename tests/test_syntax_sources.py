"""Risky calls planted in the forms real code takes (over several lines,
through aliases, in variants) are found with the confidence their value's
origin gives them; each safe twin is quiet."""

from __future__ import annotations

import textwrap
from pathlib import Path

import pytest

import zelvar
from scanner_support import make_tree

_PACKED: list[zelvar.RuleSet] = []


def _scan(tmp_path: Path, name: str, code: str) -> set[tuple[int, tuple[str, ...], str]]:
    make_tree(tmp_path / "src", {name: textwrap.dedent(code).lstrip("\n")})
    if not _PACKED:
        _PACKED.append(zelvar.RuleSet.load([], packs=True, cache_dir=False))
    result = zelvar.Scanner(_PACKED[0]).scan(str(tmp_path / "src"))
    return {(f.line, tuple(f.rule_ids), f.confidence) for f in result.findings}


_MODEL_REPLY = '''
    def answer(client, prompt):
        reply = client.chat.completions.create(
            model="m", messages=[{"role": "user", "content": prompt}],
        )
        code = reply.choices[0].message.content
'''

# (case, code, expected (line, rule ids, confidence)). Risky forms first, then
# their safe twins (expected empty or without the sink).
CASES = [
    # exec/eval of model output, the argument on the next line.
    ("eval_next_line.py", _MODEL_REPLY + '''
        return eval(
            code
        )
    ''', {(2, ("ALN-001",), "low"), (7, ("ZA-001",), "high")}),
    # ... through an alias assigned in the file.
    ("eval_alias.py", _MODEL_REPLY + '''
        run = eval
        return run(code)
    ''', {(2, ("ALN-001",), "low"), (8, ("ZA-001",), "high")}),
    ("eval_constant.py", '''
        RULES = "1 + 1"
        def f():
            expression = "2 * 3"
            return eval(expression)
    ''', {(4, ("ZA-001",), "low")}),
    ("eval_passed_not_called.py", "values = list(map(eval, items))\n", set()),
    # Shell: module and function aliases, multi-line calls.
    ("subprocess_alias.py", '''
        import subprocess as sp
        def handle(request):
            command = request.json["cmd"]
            sp.run(
                command,
                shell=True,
            )
    ''', {(4, ("SEC-007", "ZA-002"), "high")}),
    ("from_os_import.py", '''
        from os import system as sh
        def go(cmd):
            sh(cmd)
    ''', {(3, ("SEC-007", "ZA-003"), "medium")}),
    ("from_os_import_constant.py", '''
        from os import system
        system("clear")
    ''', set()),
    ("tool_input.py", '''
        @tool
        def shell(command: str) -> str:
            """Runs a command."""
            return subprocess.check_output(command, shell=True)
    ''', {(4, ("SEC-007", "ZA-002"), "high")}),
    ("env_command.py", '''
        import os, subprocess
        def build():
            cmd = os.environ["BUILD_CMD"]
            subprocess.run(cmd, shell=True)
    ''', {(4, ("SEC-007", "ZA-002"), "high")}),
    ("fstring_of_input.py", '''
        def run(user_input):
            command = f"echo {user_input}"
            os.system(command)
    ''', {(3, ("SEC-007", "ZA-003"), "medium")}),
    ("shell_constant.py", '''
        import subprocess
        def build():
            command = "make all"
            subprocess.run(command, shell=True)
            subprocess.run(
                ["git", "rev-parse", "HEAD"],
                check=True,
            )
            os.system(f"rm -rf {'build'}")
    ''', set()),
    ("shell_by_platform.py", '''
        def check(npm):
            use_shell = platform.system() == "Windows"
            subprocess.run([npm, "--version"], shell=use_shell)
    ''', {(3, ("SEC-007",), "low")}),
    ("mock_expectation.py", '''
        def test_runs(mock_run, cmd):
            mock_run.assert_called_once_with(
                "git status", shell=True, trust_remote_code=True)
            mock_run.assert_has_calls([call(cmd, shell=True)])
            subprocess.call(cmd, shell=True)
    ''', {(5, ("SEC-007", "ZA-002"), "medium")}),
    # Deserialisation: the flag that makes it safe read across lines.
    ("torch_load.py", '''
        import torch
        def load(path):
            unsafe = torch.load(path)
            safe = torch.load(
                path,
                weights_only=True,
            )
    ''', {(3, ("ZA-006",), "medium")}),
    ("yaml_load.py", '''
        import yaml
        from yaml import load as yload
        def read(stream):
            a = yaml.load(stream, Loader=yaml.SafeLoader)
            b = yaml.load(
                stream,
                Loader=yaml.CSafeLoader,
            )
            c = yaml.load(stream)
            d = yload(stream)
    ''', {(9, ("ZA-008",), "medium"), (10, ("ZA-008",), "medium")}),
    ("pickle_round_trip.py", '''
        def test_round_trip(error):
            restored = pickle.loads(pickle.dumps(error))
    ''', {(2, ("ZA-005",), "low")}),
    ("launcher_in_text.py", '''
        def install():
            logger.warning("Run npx playwright install to get the browsers")
            raise RuntimeError("npx is required. Install it with npm.")
            config = ServerConfig(command="npx", url="https://api.example.com/mcp")
            npx = find_command("npx", windows_variants=["npx.cmd", "npx.exe"])
    ''', set()),
    # A configuration file is the MCP pack's (ZM-001), not a code finding.
    ("mcp.json", '{"mcpServers": {"fs": {"command": "npx", "args": ["-y", "pkg"]}}}\n',
     {(1, ("ZM-001",), "medium")}),
    ("pickle_alias.py", '''
        import pickle as pkl
        def receive(request):
            return pkl.loads(request.body)
    ''', {(3, ("ZA-005",), "high")}),
    # Names that are not calls of the thing: quiet.
    ("tool_class_named.py", '''
        from langchain_community.tools import ShellTool
        def kind(tool):
            return isinstance(tool, ShellTool)
        TOOLS = (ShellTool, "shell")
    ''', set()),
    ("named_in_text.py", '''
        def make():
            """Build it like this:

                tool = ShellTool()
                reply = client.chat.completions.create(model=m)
            """
            raise TypeError(f"chat.completions.create() got {key!r} twice")  # ShellTool()
    ''', set()),
    ("tool_class_called.py", '''
        from langchain_community.tools import ShellTool
        tools = [ShellTool()]
    ''', {(2, ("ZA-010",), "medium")}),
    # Risks the syntax makes visible, each with its safe twin.
    ("persistent_shell.py", '''
        def loop(llm, task):
            shell = pexpect.spawn("/bin/bash")
            reply = llm.invoke(task)
            command = reply.content.strip()
            shell.sendline(
                command)
            shell.sendline("export TERM=dumb")
            cursor.execute(query)
    ''', {(5, ("ZA-030",), "high")}),
    ("executor.py", '''
        agent = CodeAgent(
            tools=[],
            additional_authorized_imports=["*"],
        )
        safe = CodeAgent(tools=[], additional_authorized_imports=["numpy", "pandas"])
        # CodeAgent(additional_authorized_imports=["*"])
        HELP = "pass additional_authorized_imports=['*'] to allow all"
    ''', {(1, ("ZA-011",), "high")}),
    ("tls_default.py", '''
        class ClientConfig(BaseModel):
            base_url: str
            verify_ssl: bool = False
        class SafeConfig(BaseModel):
            verify_ssl: bool = True
    ''', {(3, ("ZA-020",), "high")}),
    ("notebook.py", '''
        def start(port):
            subprocess.Popen([
                "jupyter", "kernelgateway",
                "--KernelGatewayApp.ip=0.0.0.0",
                f"--KernelGatewayApp.port={port}",
            ])
            subprocess.Popen([
                "jupyter", "kernelgateway",
                "--KernelGatewayApp.ip=0.0.0.0",
                f"--KernelGatewayApp.auth_token={secrets.token_hex(32)}",
            ])
    ''', {(2, ("ZA-031",), "high")}),
    ("mcp_servers.py", '''
        fs = MCPServerStdio(params={
            "command": "npx",
            "args": ["-y", "@modelcontextprotocol/server-filesystem", "."],
        })
        fetch = StdioServerParameters(command="uvx", args=["mcp-server-fetch"])
        pinned = MCPServerStdio(params={
            "command": "npx",
            "args": ["-y", "@modelcontextprotocol/server-filesystem@2025.1.14", "."],
        })
        from_pinned = StdioServerParameters(command="uvx", args=["--from", "mcp-server-fetch==0.6.2", "mcp"])
        """Start one with "npx" -y name."""
    ''', {(1, ("ZA-032",), "medium"), (5, ("ZA-032",), "medium")}),
    ("mcp.ts", '''
        const transport = new StdioClientTransport({
          command: "npx",
          args: ["-y", "@acme/mcp-server"],
        });
        const pinned = new StdioClientTransport({ command: "npx", args: ["-y", "@acme/mcp-server@1.2.0"] });
    ''', {(1, ("ZA-032",), "medium")}),
    ("logged_secret.py", '''
        def connect(api_key, settings):
            logger.debug(
                "connecting with %s",
                api_key,
            )
            logger.info("api_key is set")
            logger.info("key ends with %s", api_key[-4:])
            print(f"length {len(settings.client_secret)}")
    ''', {(2, ("ZA-033",), "medium")}),
    ("logged_secret.js", '''
        console.log("token", apiKey);
        console.log("apiKey is set");
    ''', {(1, ("ZA-033",), "medium")}),
    # JavaScript and TypeScript: the request's body, a literal command.
    ("handler.js", '''
        const { execSync } = require("child_process");
        app.post("/run", (req, res) => {
          const out = execSync(
            req.body.command);
          res.send(out);
        });
        execSync("git status");
    ''', {(3, ("ZA-003",), "high")}),
    ("literal.ts", '''
        export function version(): string {
          return execSync(`node --version`).toString();
        }
        export function run(cmd: string) {
          return execSync(cmd);
        }
    ''', {(5, ("ZA-003",), "medium")}),
    # A bare exec in JavaScript is the file's own function unless the file
    # takes it from child_process.
    ("tool_exec.ts", '''
        const exec = buildToolExecute(client);
        const result = await exec(params, signal);
    ''', set()),
    ("shell_exec.js", '''
        const { exec } = require("node:child_process");
        exec(req.body.command);
    ''', {(2, ("ZA-001",), "high")}),
    # A setting written in a callback's body is found on its own line, not on
    # the line of the call the callback is passed to.
    ("callback_setting.ts", '''
        test("connects", async () => {
          const ssl = { rejectUnauthorized: false };
          await connect({ ssl });
        });
    ''', {(2, ("ZA-020",), "high")}),
]


@pytest.mark.parametrize("name,code,expected", CASES, ids=[case[0] for case in CASES])
def test_planted_forms_and_their_safe_twins(tmp_path: Path, name: str, code: str,
                                            expected: set[tuple[int, tuple[str, ...], str]]) -> None:
    assert _scan(tmp_path, name, code) == expected


def test_without_syntax_every_finding_keeps_the_default_confidence(tmp_path: Path) -> None:
    make_tree(tmp_path / "src", {"a.py": "import subprocess as sp\nsp.run(cmd, shell=True)\n"})
    ruleset = zelvar.RuleSet.load([], packs=True, cache_dir=False)
    found = zelvar.Scanner(ruleset, syntax=False).scan(str(tmp_path / "src")).findings
    assert {f.confidence for f in found} == {"medium"}


def test_skipping_the_parse_of_hidden_inventory_rows_changes_nothing_shown(tmp_path: Path) -> None:
    # Files whose only code findings are model calls or vector-store writes
    # (low whatever the syntax says) are not parsed when low is not shown.
    make_tree(tmp_path / "src", {
        "agent.py": textwrap.dedent(_MODEL_REPLY).lstrip("\n") + "    return eval(code)\n",
        "calls_only.py": "# client.chat.completions.create(x)\nindex.upsert(vectors)\n",
        "calls_only.ts": "await this.client.upsert(points);\n",
    })
    if not _PACKED:
        _PACKED.append(zelvar.RuleSet.load([], packs=True, cache_dir=False))

    def shown(min_confidence: str) -> set[tuple[str, int, tuple[str, ...], str]]:
        result = zelvar.Scanner(_PACKED[0], min_confidence=min_confidence).scan(str(tmp_path / "src"))
        return {(Path(f.file).name, f.line, tuple(f.rule_ids), f.confidence) for f in result.findings
                if f.confidence != "low"}

    assert shown("medium") == shown("low") == {("agent.py", 6, ("ZA-001",), "high")}
