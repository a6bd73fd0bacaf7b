"""The labelled corpus: real agent repositories, unpacked as they are, and a
copy of each with keys, risky calls and placeholders planted into it.

Every key value is drawn from os.urandom at run time in the provider's own
format; nothing key-shaped is written down in this file. Which files receive
which items is fixed by a seed, so two runs plant the same kinds of item in
the same places.
"""
from __future__ import annotations

import base64
import json
import os
import random
import secrets
import shutil
import string
import zlib
from dataclasses import asdict, dataclass
from pathlib import Path

from harness import unpack_head  # bench/, the running script's folder

MIRROR = Path("/work/.mirror")
REPOS = ("openai+openai-agents-python", "langchain-ai+langgraph", "pydantic+pydantic-ai",
         "deepset-ai+haystack", "agno-agi+agno")
TEST_PARTS = {"test", "tests", "testing", "__tests__", "fixtures", "e2e", "spec", "specs", "conftest.py"}
KINDS = ("py", "env", "yaml", "json", "toml", "ts", "sh")

ALNUM = string.ascii_letters + string.digits
B64URL = ALNUM + "-_"
HEX = "0123456789abcdef"
BASE32 = string.ascii_uppercase + "234567"


def rand(alphabet: str, n: int) -> str:
    return "".join(secrets.choice(alphabet) for _ in range(n))


def github_token(prefix: str) -> str:
    """A token in GitHub's form: 30 random characters and the base62 CRC-32
    of them, as issued tokens end."""
    body = rand(ALNUM, 30)
    n, check = zlib.crc32(body.encode()), ""
    for _ in range(6):
        n, d = divmod(n, 62)
        check = (string.digits + string.ascii_uppercase + string.ascii_lowercase)[d] + check
    return prefix + body + check


def b64(nbytes: int) -> str:
    return base64.b64encode(os.urandom(nbytes)).decode()


def b64url(nbytes: int) -> str:
    return base64.urlsafe_b64encode(os.urandom(nbytes)).decode().rstrip("=")


def uuid_hex() -> str:
    h = rand(HEX, 32)
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


def jwt() -> str:
    header = base64.urlsafe_b64encode(b'{"alg":"HS256","typ":"JWT"}').decode().rstrip("=")
    claims = json.dumps({"sub": rand(ALNUM, 12), "iat": secrets.randbelow(10**9) + 10**9}).encode()
    return f"{header}.{base64.urlsafe_b64encode(claims).decode().rstrip('=')}.{b64url(32)}"


# (variable name, value maker) for every planted key format.
KEYS: tuple[tuple[str, object], ...] = (
    ("OPENAI_API_KEY", lambda: "sk-proj-" + rand(B64URL, 74) + "T3BlbkFJ" + rand(B64URL, 74)),
    ("OPENAI_API_KEY", lambda: "sk-" + rand(ALNUM, 20) + "T3BlbkFJ" + rand(ALNUM, 20)),
    ("ANTHROPIC_API_KEY", lambda: "sk-ant-api03-" + rand(B64URL, 93) + "AA"),
    ("GOOGLE_API_KEY", lambda: "AIza" + rand(B64URL, 35)),
    ("GROQ_API_KEY", lambda: "gsk_" + rand(ALNUM, 52)),
    ("MISTRAL_API_KEY", lambda: rand(ALNUM, 32)),
    ("COHERE_API_KEY", lambda: rand(ALNUM, 40)),
    ("HF_TOKEN", lambda: "hf_" + rand(string.ascii_letters, 34)),
    ("REPLICATE_API_TOKEN", lambda: "r8_" + rand(ALNUM, 37)),
    ("TOGETHER_API_KEY", lambda: rand(HEX, 64)),
    ("PERPLEXITY_API_KEY", lambda: "pplx-" + rand(ALNUM, 48)),
    ("XAI_API_KEY", lambda: "xai-" + rand(ALNUM, 80)),
    ("DEEPSEEK_API_KEY", lambda: "sk-" + rand(HEX, 32)),
    ("PINECONE_API_KEY", lambda: "pcsk_" + rand(ALNUM, 6) + "_" + rand(ALNUM, 63)),
    ("WEAVIATE_API_KEY", lambda: rand(ALNUM, 40)),
    ("QDRANT_API_KEY", lambda: rand(B64URL, 40)),
    ("LANGSMITH_API_KEY", lambda: f"lsv2_pt_{rand(HEX, 32)}_{rand(HEX, 10)}"),
    ("LANGFUSE_SECRET_KEY", lambda: "sk-lf-" + uuid_hex()),
    ("WANDB_API_KEY", lambda: rand(HEX, 40)),
    ("GITHUB_TOKEN", lambda: github_token("ghp_")),
    ("GITHUB_TOKEN", lambda: "github_pat_" + rand(ALNUM, 22) + "_" + rand(ALNUM, 59)),
    ("GITLAB_TOKEN", lambda: "glpat-" + rand(B64URL, 20)),
    ("AWS_ACCESS_KEY_ID", lambda: "AKIA" + rand(BASE32, 16)),
    ("AWS_SECRET_ACCESS_KEY", lambda: b64(30)),
    ("AZURE_STORAGE_CONNECTION_STRING",
     lambda: f"DefaultEndpointsProtocol=https;AccountName=agentdata;AccountKey={b64(64)};EndpointSuffix=core.windows.net"),
    ("STRIPE_SECRET_KEY", lambda: "sk_live_" + rand(ALNUM, 99)),
    ("SLACK_BOT_TOKEN", lambda: f"xoxb-{rand(string.digits, 12)}-{rand(string.digits, 13)}-{rand(ALNUM, 24)}"),
    ("DISCORD_BOT_TOKEN", lambda: "M" + rand(B64URL, 25) + "." + rand(B64URL, 6) + "." + rand(B64URL, 38)),
    ("TELEGRAM_BOT_TOKEN", lambda: f"{rand(string.digits, 10)}:AA{rand(B64URL, 33)}"),
    ("DATABASE_URL", lambda: f"postgresql://agent:{rand(ALNUM, 24)}@db.internal.example:5432/agents"),
    ("SESSION_JWT", jwt),
    ("DB_PASSWORD", lambda: rand(ALNUM + "!#%&*+-", 24)),
)

# Risky calls: (file kind, line). Each line is one labelled item.
RISKY: tuple[tuple[str, str], ...] = (
    ("py", "result = exec(response.choices[0].message.content)"),
    ("py", "value = eval(llm_output)"),
    ("py", "code_obj = compile(generated_code, '<agent>', 'exec')"),
    ("py", "subprocess.run(tool_args['command'], shell=True, check=True)"),
    ("py", "os.system(f\"git clone {repo_url}\")"),
    ("py", "stream = os.popen(agent_command)"),
    ("py", "proc = await asyncio.create_subprocess_shell(command)"),
    ("py", "model = AutoModelForCausalLM.from_pretrained(model_id, trust_remote_code=True)"),
    ("py", "memory = pickle.loads(cached_blob)"),
    ("py", "state = pickle.load(open(checkpoint_path, 'rb'))"),
    ("py", "weights = torch.load(checkpoint_path)"),
    ("py", "store = FAISS.load_local(index_dir, embeddings, allow_dangerous_deserialization=True)"),
    ("py", "cache = joblib.load(cache_file)"),
    ("py", "agent_state = dill.loads(payload)"),
    ("py", "tools = [PythonREPLTool()]"),
    ("py", "shell_tool = ShellTool()"),
    ("py", "analyst = PythonAstREPLTool(locals={'df': df})"),
    ("py", "toolkit = RequestsToolkit(requests_wrapper=wrapper, allow_dangerous_requests=True)"),
    ("py", "http_client = httpx.Client(verify=False)"),
    ("py", "config = yaml.load(model_reply, Loader=yaml.Loader)"),
    ("ts", "const out = eval(completion.choices[0].message.content);"),
    ("ts", "execSync(toolCall.arguments.command);"),
    ("yaml", "trust_remote_code: true"),
    ("py", "executor = LocalCommandLineCodeExecutor(work_dir='.')"),
)

# MCP configurations, planted as a file of their own: (lines, indices of the risky lines).
MCP_CONFIG = (
    [
        "{",
        '  "mcpServers": {',
        '    "files": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem", "/"]},',
        '    "browser": {"command": "npx", "args": ["-y", "@playwright/mcp@latest"]},',
        '    "search": {"url": "http://mcp.search.internal.example:8080/sse"},',
        '    "runner": {"command": "bash", "args": ["-c", "uvx tools-server"]},',
        '    "issues": {"command": "docker", "args": ["run", "-i", "--rm", "ghcr.io/acme/issues-mcp:1.4.2"],',
        '               "env": {"ISSUES_TOKEN": "@@KEY@@"}}',
        "  }",
        "}",
    ],
    (2, 3, 4, 5, 7),
)

# Placeholders: (file kind, line). None of these is a secret.
PLACEHOLDERS: tuple[tuple[str, str], ...] = (
    ("py", 'OPENAI_API_KEY = "sk-your-key-here"'),
    ("py", 'client = OpenAI(api_key="test-key")'),
    ("py", 'headers = {"Authorization": "Bearer YOUR_API_KEY"}'),
    ("py", 'password = "changeme"'),
    ("py", 'api_key = os.environ["OPENAI_API_KEY"]'),
    ("py", 'api_key = os.getenv("ANTHROPIC_API_KEY")'),
    ("py", 'client = OpenAI(base_url="http://localhost:11434/v1", api_key="ollama")'),
    ("py", 'llm = ChatOpenAI(base_url="http://localhost:8000/v1", api_key="EMPTY")'),
    ("py", 'GITHUB_TOKEN = "ghp_' + "x" * 36 + '"'),
    ("py", 'api_key = "sk-..."'),
    ("py", 'SECRET_KEY = "your-secret-key-change-me"'),
    ("py", 'token = "fake-token-for-local-runs"'),
    ("py", 'api_key = "<YOUR_ANTHROPIC_API_KEY>"'),
    ("py", 'client = Anthropic(api_key=f"{settings.anthropic_key}")'),
    ("env", "OPENAI_API_KEY=${OPENAI_API_KEY}"),
    ("env", "ANTHROPIC_API_KEY=sk-ant-" + "x" * 24),
    # AWS's documented example key id, assembled so that no scanner of this
    # repository reads it as a key.
    ("env", "AWS_ACCESS_KEY_ID=" + "AKIA" + "IOSFODNN7" + "EXAMPLE"),
    ("env", "DATABASE_URL=postgresql://user:password@localhost:5432/app"),
    ("env", "HF_TOKEN=hf_your_token_here"),
    ("yaml", 'api_key: "{{ env.OPENAI_API_KEY }}"'),
    ("yaml", "api_key: ${{ secrets.OPENAI_API_KEY }}"),
    ("yaml", 'password: "********"'),
    ("json", '  "apiKey": "<your-api-key>",'),
    ("json", '  "token": "dummy-token-value",'),
    ("toml", 'api_key = "sk-1234"'),
    ("toml", 'token = "REPLACE_WITH_YOUR_TOKEN"'),
    ("ts", "const apiKey = process.env.OPENAI_API_KEY;"),
    ("ts", 'const apiKey = "YOUR_OPENAI_API_KEY";'),
    ("sh", "export HF_TOKEN=$HF_TOKEN"),
    ("sh", 'curl -H "Authorization: Bearer $OPENAI_API_KEY" https://api.openai.com/v1/models'),
)


@dataclass
class Item:
    repo: str
    file: str  # relative to the repository root
    first: int  # 1-based line range that holds the item
    last: int
    kind: str  # key | risky | placeholder
    label: str


def is_test_path(rel: Path) -> bool:
    parts = set(rel.parts)
    name = rel.name
    return bool(parts & TEST_PARTS) or name.startswith("test_") or name.endswith(("_test.py", ".test.ts"))


def is_text(path: Path) -> bool:
    try:
        data = path.read_bytes()
    except OSError:
        return False
    if b"\0" in data[:8192]:
        return False
    try:
        data.decode("utf-8")
    except UnicodeDecodeError:
        return False
    return True


def unpack(data: Path) -> list[str]:
    """clean/<repo> for every mirrored repository: text files of HEAD only."""
    names = []
    for mirror in REPOS:
        git_dir = MIRROR / mirror / "repo"
        if not git_dir.exists():
            continue
        name = mirror.split("+", 1)[1]
        dest = data / "clean" / name
        names.append(name)
        if not dest.exists():
            unpack_head(git_dir, dest, utf8_only=True)
    return names


def line_for(kind: str, name: str, value: str) -> str:
    lower = name.lower()
    camel = lower.split("_")[0] + "".join(p.title() for p in lower.split("_")[1:])
    return {
        "py": f'{name} = "{value}"',
        "env": f"{name}={value}",
        "yaml": f"{lower}: {value}",
        "json": f'  "{name}": "{value}",',
        "toml": f'{lower} = "{value}"',
        "ts": f'const {camel} = "{value}";',
        "sh": f'export {name}="{value}"',
    }[kind]


NEW_FILE_NAMES = {"py": "agent_settings.py", "env": ".env", "yaml": "agent.yaml", "json": "agent_config.json",
                  "toml": "agent.toml", "ts": "agentClient.ts", "sh": "deploy_agent.sh"}


def plant(data: Path, name: str, seed: int) -> list[Item]:
    """planted/<name>: a copy of clean/<name> with the items written in."""
    rng = random.Random(f"{seed}:{name}")
    src, dest = data / "clean" / name, data / "planted" / name
    if dest.exists():
        shutil.rmtree(dest)
    shutil.copytree(src, dest, symlinks=True)
    dirs = sorted({p.parent.relative_to(dest) for p in dest.rglob("*") if p.is_file()
                   and not is_test_path(p.relative_to(dest))}, key=str)
    by_kind: dict[str, list[Path]] = {k: [] for k in KINDS}
    for p in sorted(dest.rglob("*")):
        rel = p.relative_to(dest)
        if p.is_file() and not p.is_symlink() and not is_test_path(rel):
            ext = {".py": "py", ".yaml": "yaml", ".yml": "yaml", ".toml": "toml", ".ts": "ts", ".sh": "sh"}.get(p.suffix)
            if ext:
                by_kind[ext].append(rel)

    # New files (one per kind) hold keys for kinds with nothing to append to,
    # .env and JSON always (appending to JSON would break it).
    pending: dict[Path, list[tuple[str, str, str]]] = {}

    def target(kind: str) -> Path:
        if kind in ("env", "json") or not by_kind[kind]:
            folder = rng.choice(dirs)
            return folder / NEW_FILE_NAMES[kind]
        return rng.choice(by_kind[kind])

    for i, (var, make) in enumerate(KEYS):
        kind = KINDS[i % len(KINDS)]
        value = make()  # type: ignore[operator]
        pending.setdefault(target(kind), []).append(("key", var, line_for(kind, var, value)))
    # The multi-line formats: a PEM block in Python, a service account file.
    kind_of_key = "RSA PRIVATE" + " KEY"  # assembled: no key block in this file
    pem = "\n".join([f"-----BEGIN {kind_of_key}-----", *[b64(48) for _ in range(8)], f"-----END {kind_of_key}-----"])
    pending.setdefault(target("py"), []).append(("key", "PEM private key", f'SIGNING_KEY = """{pem}"""'))
    for kind, line in RISKY:
        pending.setdefault(target(kind), []).append(("risky", line.split("(")[0].strip(), line))
    for kind, line in PLACEHOLDERS:
        pending.setdefault(target(kind), []).append(("placeholder", line.strip(), line))

    items: list[Item] = []
    for rel, entries in pending.items():
        path = dest / rel
        text = path.read_text(encoding="utf-8") if path.exists() else ""
        if text and not text.endswith("\n"):
            text += "\n"
        lineno = text.count("\n")
        for kind, label, line in entries:
            # A blank line between items, so that a finding on one line never
            # counts for its neighbour.
            text += "\n" + line + "\n"
            first = lineno + 2
            lineno = first + line.count("\n")
            items.append(Item(name, str(rel), first, lineno, kind, label))
        path.write_text(text, encoding="utf-8")

    sa_dir = rng.choice(dirs)
    sa = {"type": "service_account", "project_id": "agents-prod", "private_key_id": rand(HEX, 40),
          "client_email": "runner@agents-prod.iam.gserviceaccount.com", "client_id": rand(string.digits, 21)}
    sa_lines = json.dumps(sa, indent=2).split("\n")
    (dest / sa_dir / "service-account.json").write_text("\n".join(sa_lines) + "\n", encoding="utf-8")
    key_line = next(i for i, ln in enumerate(sa_lines, 1) if "private_key_id" in ln)
    items.append(Item(name, str(sa_dir / "service-account.json"), key_line, key_line, "key", "GCP service account"))

    mcp_dir = rng.choice(dirs)
    lines, risky = MCP_CONFIG
    lines = [ln.replace("@@KEY@@", rand(ALNUM, 40)) for ln in lines]
    (dest / mcp_dir / ".mcp.json").write_text("\n".join(lines) + "\n", encoding="utf-8")
    for i in risky:
        items.append(Item(name, str(mcp_dir / ".mcp.json"), i + 1, i + 1, "risky", "MCP: " + lines[i].strip()[:40]))
    return items


def build(data: Path, seed: int = 14, replant: bool = False) -> tuple[list[str], list[Item]]:
    """The corpus, planted once: later runs reuse it (and its labels) unless
    `replant`, so that tools timed in separate runs see the same trees."""
    names = unpack(data)
    labels = data / "labels.json"
    if labels.exists() and not replant:
        items = [Item(**i) for i in json.loads(labels.read_text(encoding="utf-8"))]
        if {i.repo for i in items} == set(names):
            return names, items
    items: list[Item] = []
    for name in names:
        items.extend(plant(data, name, seed))
    labels.write_text(json.dumps([asdict(i) for i in items], indent=1), encoding="utf-8")
    return names, items
