"""The shipped rule packs, end to end through the scanner: per rule, lines
that must be reported (true hits) and lines just beside them that must not
(near misses). Key-shaped values are drawn at run time (key_shapes.fill)."""
from __future__ import annotations

import base64
import json
from importlib import resources
from pathlib import Path

import pytest

from key_shapes import fill
from zelvar import RuleSet, Scanner

PACKS = ("secrets", "agent_risks", "mcp", "prompt_injection")
PEM_HEADER = "-----BEGIN " + "RSA PRIVATE" + " KEY-----"  # assembled: no key block in this file


def jwt(claims: dict) -> str:
    def part(obj: dict) -> str:
        return base64.urlsafe_b64encode(json.dumps(obj, separators=(",", ":")).encode()).decode().rstrip("=")
    return f"{part({'alg': 'HS256', 'typ': 'JWT'})}.{part(claims)}.{fill('{b64url:43}')}"


# (rule id, file name, line, reported?)
CASES: list[tuple[str, str, str, bool]] = [
    # Model providers.
    ("ZS-001", "app.py", 'OPENAI_API_KEY = "sk-proj-{b64url:74}T3BlbkFJ{b64url:74}"', True),
    ("ZS-001", "app.py", 'key = "sk-{alnum:20}T3BlbkFJ{alnum:20}"', True),
    ("ZS-001", "app.py", 'OPENAI_API_KEY = "sk-proj-' + "x" * 60 + '"', False),
    ("ZS-001", "app.py", 'OPENAI_API_KEY = "sk-proj-..."', False),
    ("ZS-002", ".env", "ANTHROPIC_API_KEY=sk-ant-api03-{b64url:93}AA", True),
    ("ZS-002", ".env", "ANTHROPIC_API_KEY=sk-ant-api03-" + "YOUR_KEY_GOES_HERE_" * 3, False),
    ("ZS-003", "config.yaml", "google_api_key: AIza{b64url:35}", True),
    ("ZS-003", "config.yaml", "google_api_key: AIza" + "X" * 35, False),
    ("ZS-004", "client.ts", 'const groq = "gsk_{alnum:52}";', True),
    ("ZS-004", "app.py", 'REPLICATE_API_TOKEN = "r8_{alnum:37}"', True),
    ("ZS-004", "app.py", 'key = "pplx-{alnum:48}"', True),
    ("ZS-004", "app.py", 'key = "xai-{alnum:80}"', True),
    ("ZS-004", "app.py", 'key = "sk-or-v1-{hex:64}"', True),
    ("ZS-004", "app.py", 'key = "tvly-{alnum:32}"', True),
    ("ZS-004", "app.py", 'key = "gsk_{alnum:20}"', False),
    ("ZS-005", "run.sh", "export HF_TOKEN=hf_{alpha:34}", True),
    ("ZS-005", "run.sh", "export HF_TOKEN=hf_" + "x" * 34, False),
    ("ZS-006", "app.py", 'MISTRAL_API_KEY = "{alnum:32}"', True),
    ("ZS-006", "app.py", 'cohere_api_key: str = "{alnum:40}"', True),
    ("ZS-006", "app.py", 'mistral_api_key = "mistral_api_key_from_the_environment"', False),
    ("ZS-007", "app.py", 'client = OpenAI(api_key="sk-{hex:32}", base_url=BASE)', True),
    ("ZS-007", "app.py", 'prefix = "sk-abcdefghijklmnopqrstuvwxyzabcdef"', False),
    # Vector stores and tracing.
    ("ZS-010", "app.py", 'pc = Pinecone(api_key="pcsk_{alnum:6}_{alnum:63}")', True),
    ("ZS-010", "app.py", 'pc = Pinecone(api_key="pcsk_...")', False),
    ("ZS-011", "app.py", 'QDRANT_API_KEY = "{b64url:40}"', True),
    ("ZS-011", "app.py", 'qdrant_api_key_env = "QDRANT_API_KEY"', False),
    ("ZS-020", ".env", "LANGSMITH_API_KEY=lsv2_pt_{hex:32}_{hex:10}", True),
    ("ZS-020", ".env", "LANGSMITH_API_KEY=lsv2_pt_...", False),
    ("ZS-021", "app.py", 'secret_key = "sk-lf-{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}"', True),
    ("ZS-021", "app.py", 'public_key = "pk-lf-{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}"', False),
    ("ZS-022", "app.py", 'key = "sk-helicone-{lower:7}-{lower:7}-{lower:7}-{lower:7}"', True),
    ("ZS-023", "app.py", 'WANDB_API_KEY = "{hex:40}"', True),
    ("ZS-023", "app.py", 'wandb_api_key = "wandb_api_key_placeholder_value"', False),
    # Code hosts and cloud providers.
    ("ZS-030", "ci.yaml", "token: ghp_{alnum:30}{crc32b62}", True),
    ("ZS-030", "ci.yaml", "token: ghp_{alnum:36}", False),  # a look-alike: its checksum fails
    ("ZS-039", "ci.yaml", "token: github_pat_{alnum:22}_{alnum:59}", True),
    ("ZS-030", "ci.yaml", "token: ghp_" + "x" * 36, False),
    ("ZS-033", ".npmrc", "//registry.npmjs.org/:_authToken=npm_{alnum:30}{crc32b62}", True),
    ("ZS-033", "ci.yaml", "token: npm_{alnum:36}", False),  # a look-alike: its checksum fails
    ("ZS-031", "ci.yaml", "token: glpat-{b64url:20}", True),
    ("ZS-031", "ci.yaml", "token: glpat-" + "x" * 20, False),
    ("ZS-040", "settings.toml", 'aws_access_key_id = "AKIA{b32:16}"', True),
    ("ZS-040", "settings.toml", 'aws_access_key_id = "AKIA{b32:9}EXAMPLE"', False),
    ("ZS-041", "settings.toml", 'aws_secret_access_key = "{b64:40}"', True),
    ("ZS-041", "settings.toml", 'aws_secret_access_key = "{b64:30}EXAMPLEKEY"', False),
    ("ZS-042", "sa.json", '  "private_key_id": "{hex:40}",', True),
    ("ZS-042", "sa.json", '  "private_key_id": "your-private-key-id",', False),
    ("ZS-043", "app.py", 'CONN = "DefaultEndpointsProtocol=https;AccountName=a;AccountKey={b64:86}==;"', True),
    ("ZS-043", "app.py", 'CONN = "DefaultEndpointsProtocol=https;AccountName=a;AccountKey=<your-account-key>;"', False),
    ("ZS-044", "app.py", 'URL = "https://acct.blob.core.windows.net/c/f.txt?sv=2024-11-04&sig={b64:44}"', True),
    ("ZS-044", "app.py", 'URL = "https://acct.blob.core.windows.net/c/f.txt?sv=2024-11-04&sig=abc"', False),
    ("ZS-045", "app.py", 'CLIENT_SECRET = "{alnum:3}8Q~{alnum:34}"', True),
    # Payment and chat.
    ("ZS-050", "app.py", 'stripe.api_key = "sk_live_{alnum:99}"', True),
    ("ZS-050", "app.py", 'stripe.api_key = "sk_test_{alnum:99}"', False),
    ("ZS-051", "app.py", 'SLACK_BOT_TOKEN = "xoxb-{digits:12}-{digits:13}-{alnum:24}"', True),
    ("ZS-051", "app.py", 'HOOK = "https://hooks.slack.com/services/T{upper:10}/B{upper:10}/{alnum:24}"', True),
    ("ZS-051", "app.py", 'SLACK_BOT_TOKEN = "xoxb-your-bot-token"', False),
    ("ZS-052", "bot.py", 'TOKEN = "M{b64url:25}.{b64url:6}.{b64url:38}"', True),
    # The same shape inside a longer run (base64 data, a dotted name): the
    # character before it is checked on the line, after the set's hit.
    ("ZS-052", "data.json", '"img": "{b64url:40}M{b64url:25}.{b64url:6}.{b64url:38}"', False),
    ("ZS-052", "data.json", '"img": "a.M{b64url:25}.{b64url:6}.{b64url:38}"', False),
    ("ZS-052", "data.json", '"img": "{b64url:40}M{b64url:25}.{b64url:6}.{b64url:38} M{b64url:25}.{b64url:6}.{b64url:38}"',
     True),
    ("ZS-053", "bot.py", 'TOKEN = "{digits:10}:AA{b64url:33}"', True),
    ("ZS-053", "bot.py", 'TOKEN = "123456789:AA' + "x" * 33 + '"', False),
    # Keys, URLs, tokens in general.
    ("ZS-060", "keys.py", f'SIGNING_KEY = """{PEM_HEADER}', True),
    ("ZS-060", "keys.py", f"# the file starts with '{PEM_HEADER}' or a PKCS#8 header", False),
    ("ZS-060", "keys.py", f'stub = "{PEM_HEADER}\\nfake\\n-----END RSA PRIVATE KEY-----"', False),
    ("ZS-060", "keys.py", 'PUBLIC = """-----BEGIN PUBLIC KEY-----', False),
    ("ZS-061", "app.py", 'DATABASE_URL = "postgresql://app:{alnum:24}@db.prod.internal:5432/app"', True),
    ("ZS-061", "app.py", 'DATABASE_URL = "postgresql://user:password@db.prod.internal:5432/app"', False),
    ("ZS-061", "app.py", 'DATABASE_URL = "postgres://app:{alnum:24}@localhost:5432/app"', False),
    ("ZS-061", "app.py", 'BROKER = "amqp://guest:${RABBIT_PASSWORD}@mq:5672/"', False),
    ("ZS-062", "app.py", "SESSION = '@JWT@'", True),
    ("ZS-062", "app.py", "SAMPLE = '@SAMPLE_JWT@'", False),
    ("ZS-062", "app.py", "SUPABASE_ANON_KEY = '@ANON_JWT@'", False),
    ("ZS-070", "app.py", 'password = "{alnum:24}"', True),
    ("ZS-070", "config.json", '  "client_secret": "{b64url:32}",', True),
    ("ZS-070", "app.py", 'password = "correct-horse-battery-staple"', False),
    ("ZS-070", "app.py", 'api_key_hash = "{hex:64}"', False),
    ("ZS-070", "app.py", 'token_url = "https://auth.acme.io/oauth/token/v2"', False),
    ("ZS-070", "app.py", 'SECRET_KEY = "your-secret-key-change-me-please"', False),
    ("ZS-070", "app.py", 'DEFAULT_TOKEN_ENV = "OPENAI_API_KEY_FOR_AGENTS"', False),
    ("ZS-071", ".env", "SERVICE_TOKEN={alnum:32}", True),
    ("ZS-071", "deploy.sh", 'export DEPLOY_SECRET="{b64url:32}"', True),
    ("ZS-071", ".env", "MAX_TOKENS=40964096409640964096", False),
    ("ZS-071", ".env", "OPENAI_API_KEY=${OPENAI_API_KEY}", False),
    ("ZS-071", ".env", "GITHUB_TOKEN_PATH=/var/run/secrets/github/token", False),
    # The built-in credential row, confirmed by the product.
    ("SEC-002", "app.py", 'client = OpenAI(api_key="{alnum:40}")', True),
    ("SEC-002", "app.py", 'client = OpenAI(api_key="test-key")', False),
    ("SEC-002", "app.py", 'headers = {"Authorization": "Bearer YOUR_API_KEY"}', False),
    ("SEC-002", "app.py", 'raise AuthError("failed to resolve a bearer credential")', False),
    # Agent risks.
    ("ZA-001", "agent.py", "exec(response.choices[0].message.content)", True),
    ("ZA-001", "agent.py", "result = eval(llm_output)", True),
    ("ZA-001", "agent.py", 'code = compile(source, "<agent>", "exec")', True),
    ("ZA-001", "agent.ts", "const out = eval(completion.text);", True),
    ("ZA-001", "agent.py", "model.eval()", False),
    ("ZA-001", "agent.py", "value = ast.literal_eval(text)", False),
    ("ZA-001", "agent.py", 'total = eval("1 + 1")', False),
    ("ZA-001", "agent.py", "    def eval(self, dataset):", False),
    ("ZA-001", "agent.py", "# eval(text) would run the model's output", False),
    ("ZA-001", "agent.py", "pattern = re.compile(raw)", False),
    ("ZA-001", "agent.py", "proc = await asyncio.create_subprocess_exec(*argv)", False),
    ("ZA-002", "agent.py", "subprocess.run(command, shell=True, check=True)", True),
    ("ZA-002", "agent.py", 'subprocess.run(["git", "status"], shell=False)', False),
    ("ZA-002", "agent.py", "# never pass shell=True here", False),
    ("ZA-002", "agent.py", "tool = Tool(use_shell=True)", False),
    ("ZA-003", "agent.py", 'os.system(f"git clone {url}")', True),
    ("ZA-003", "agent.py", "stream = os.popen(agent_command)", True),
    ("ZA-003", "agent.py", "proc = await asyncio.create_subprocess_shell(cmd)", True),
    ("ZA-003", "agent.ts", "execSync(toolCall.arguments.command);", True),
    ("ZA-003", "agent.py", "# os.system(cmd) is what we avoid", False),
    ("ZA-003", "agent.py", 'os.system("clear")', False),
    ("ZA-003", "agent.py", 'os.system("rm -rf " + workdir)', True),
    ("ZA-004", "agent.py", "model = AutoModel.from_pretrained(name, trust_remote_code=True)", True),
    ("ZA-004", "model.yaml", "trust_remote_code: true", True),
    ("ZA-004", "agent.py", "model = AutoModel.from_pretrained(name, trust_remote_code=False)", False),
    ("ZA-005", "agent.py", "memory = pickle.loads(blob)", True),
    ("ZA-005", "agent.py", "state = pickle.load(handle)", True),
    ("ZA-005", "agent.py", "cache = joblib.load(path)", True),
    ("ZA-005", "agent.py", "state = cloudpickle.loads(blob)", True),
    ("ZA-005", "agent.py", "frame = pd.read_pickle(path)", True),
    ("ZA-005", "agent.py", "blob = pickle.dumps(state)", False),
    ("ZA-005", "agent.py", "data = json.loads(text)", False),
    ("ZA-006", "agent.py", "weights = torch.load(path)", True),
    ("ZA-006", "agent.py", "weights = torch.load(path, weights_only=True)", False),
    ("ZA-006", "agent.py", "torch.save(model, path)", False),
    ("ZA-007", "agent.py", "db = FAISS.load_local(path, emb, allow_dangerous_deserialization=True)", True),
    ("ZA-007", "agent.py", "arr = np.load(path, allow_pickle=True)", True),
    ("ZA-007", "agent.py", "db = FAISS.load_local(path, emb, allow_dangerous_deserialization=False)", False),
    ("ZA-008", "agent.py", "config = yaml.load(reply)", True),
    ("ZA-008", "agent.py", "config = yaml.load(reply, Loader=yaml.Loader)", True),
    ("ZA-008", "agent.py", "config = yaml.load(reply, Loader=yaml.SafeLoader)", False),
    ("ZA-008", "agent.py", "config = yaml.safe_load(reply)", False),
    ("ZA-010", "agent.py", "tools = [PythonREPLTool()]", True),
    ("ZA-010", "agent.py", "shell = ShellTool()", True),
    ("ZA-010", "agent.py", 'executor = LocalCommandLineCodeExecutor(work_dir=".")', True),
    ("ZA-010", "agent.py", "box = ShellToolbox()", False),
    ("ZA-011", "agent.py", "agent = create_pandas_dataframe_agent(llm, df, allow_dangerous_code=True)", True),
    ("ZA-011", "agent.py", 'config = {"code_execution_config": {"use_docker": False}}', True),
    ("ZA-011", "agent.py", "agent = create_pandas_dataframe_agent(llm, df, allow_dangerous_code=False)", False),
    ("ZA-012", "agent.py", "toolkit = RequestsToolkit(requests_wrapper=wrapper)", True),
    ("ZA-012", "agent.py", "reply = requests.get(url, timeout=10)", False),
    ("ZA-020", "agent.py", "client = OpenAI(http_client=httpx.Client(verify=False))", True),
    ("ZA-020", "agent.ts", "const agent = new https.Agent({ rejectUnauthorized: false });", True),
    ("ZA-020", "agent.py", "context.verify_mode = ssl.CERT_NONE", True),
    ("ZA-020", "agent.py", "client = httpx.Client(verify=ca_bundle)", False),
    ("ZA-020", "agent.py", "    verify_ssl: bool = False", True),
    ("ZA-020", "agent.py", "    verify_ssl: bool = True", False),
    ("ZA-011", "agent.py", 'agent = CodeAgent(tools=[], model=m, additional_authorized_imports=["*"])', True),
    ("ZA-011", "agent.py", 'agent = CodeAgent(tools=[], model=m, additional_authorized_imports=["json"])', False),
    ("ZA-011", "agent.py", 'agent = CodeAgent(tools=[], model=m, code_execution_mode="unsafe")', True),
    ("ZA-030", "agent.py", "shell.sendline(llm.invoke(task))", True),
    ("ZA-030", "agent.py", 'shell.sendline("ls -l")', False),
    ("ZA-031", "agent.py", 'subprocess.Popen(["jupyter", "kernelgateway", "--KernelGatewayApp.ip=0.0.0.0"])', True),
    ("ZA-031", "agent.py", 'subprocess.Popen(["jupyter", "kernelgateway", "--ip=0.0.0.0", f"--token={token}"])',
     False),
    ("ZA-032", "agent.py", 'srv = MCPServerStdio(params={"command": "npx", "args": ["-y", "@acme/server-x"]})', True),
    ("ZA-032", "agent.py", 'srv = MCPServerStdio(params={"command": "npx", "args": ["-y", "@acme/server-x@1.4.2"]})',
     False),
    ("ZA-032", "agent.py", 'params = StdioServerParameters(command="uvx", args=["mcp-server-fetch==0.6.2"])', False),
    ("ZA-033", "agent.py", 'logger.info(f"using key {api_key}")', True),
    ("ZA-033", "agent.py", 'logger.info("api_key is set (%d chars)", len(api_key))', False),
    # A shell script's print is a pipe's payload: the rule reads code only.
    ("ZA-033", "seed.sh", 'python3 -c "print(json.dumps({\'password\': password}))"', False),
    # MCP configurations.
    ("ZM-001", ".mcp.json", '"fs": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem", "."]},',
     True),
    ("ZM-001", ".mcp.json",
     '"fs": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem@2025.1.14", "."]},', False),
    ("ZM-001", "package.json", '"fs": {"command": "npx", "args": ["-y", "@modelcontextprotocol/server-filesystem"]},',
     False),
    ("ZM-002", "mcp.json", '"args": ["@playwright/mcp@latest"]', True),
    ("ZM-002", "mcp.json", '"args": ["@playwright/mcp@0.0.41"]', False),
    ("ZM-003", "mcp.json", '        "@modelcontextprotocol/server-github",', True),
    ("ZM-003", "mcp.json", '        "@modelcontextprotocol/server-github@2025.4.8",', False),
    ("ZM-004", "claude_desktop_config.json", '"env": {"GITHUB_PERSONAL_ACCESS_TOKEN": "{alnum:40}"}', True),
    ("ZM-004", "claude_desktop_config.json", '"env": {"GITHUB_PERSONAL_ACCESS_TOKEN": "${input:github_token}"}', False),
    ("ZM-004", "claude_desktop_config.json", '"env": {"API_KEY": "${env:API_KEY}"}', False),
    ("ZM-005", ".mcp.json", '        "/"', True),
    ("ZM-005", ".mcp.json", '"args": ["-y", "@modelcontextprotocol/server-filesystem", "~"]', True),
    ("ZM-005", ".mcp.json", '        "/workspace/project"', False),
    ("ZM-006", ".mcp.json", '"search": {"url": "http://mcp.search.example.net/sse"}', True),
    ("ZM-006", ".mcp.json", '"search": {"url": "http://localhost:3000/mcp"}', False),
    ("ZM-006", ".mcp.json", '"search": {"url": "https://mcp.search.example.net/sse"}', False),
    ("ZM-007", ".mcp.json", '"remote": {"url": "https://tools.example.net/mcp", "auth": false}', True),
    ("ZM-008", ".mcp.json", '"runner": {"command": "bash", "args": ["-c", "uvx server"]}', True),
    ("ZM-008", ".mcp.json", '"runner": {"command": "uvx", "args": ["server"]}', False),
    ("ZM-008", "package.json", '"runner": {"command": "bash", "args": ["-c", "uvx server"]}', False),
]


def materialise(line: str) -> str:
    line = fill(line)
    line = line.replace("@JWT@", jwt({"sub": fill("{alnum:12}"), "iat": 1700000000}))
    line = line.replace("@SAMPLE_JWT@", jwt({"sub": "1234567890", "name": "John Doe", "iat": 1516239022}))
    return line.replace("@ANON_JWT@", jwt({"iss": "supabase", "ref": fill("{lower:20}"), "role": "anon"}))


@pytest.fixture(scope="module")
def rules():
    return RuleSet.load(cache_dir=False)


@pytest.fixture(scope="module")
def reported(rules, tmp_path_factory):
    """Rule ids reported on each case's line, from one scan of a tree that
    holds every case in a folder of its own."""
    root = tmp_path_factory.mktemp("cases")
    for i, (_, name, line, _) in enumerate(CASES):
        folder = root / f"case{i:03d}"
        folder.mkdir()
        (folder / name).write_text(materialise(line) + "\n", encoding="utf-8")
    result = Scanner(rules, use_ignore_files=False).scan([str(root)])
    by_case: dict[int, set[str]] = {i: set() for i in range(len(CASES))}
    for f in result.findings:
        index = int(Path(f.file).relative_to(root).parts[0].removeprefix("case"))
        by_case[index].update(f.rule_ids)
    return by_case


@pytest.mark.parametrize("index", range(len(CASES)),
                         ids=[f"{c[0]}-{'hit' if c[3] else 'miss'}-{i}" for i, c in enumerate(CASES)])
def test_rule_reports_true_hits_and_not_near_misses(reported, index):
    rule_id, _, line, expected = CASES[index]
    assert (rule_id in reported[index]) == expected, (line, sorted(reported[index]))


def test_every_pack_rule_has_a_table_case():
    # Credential formats have their table in secret_formats (test_secret_formats.py);
    # rules for audits only have their cases in test_gate.py.
    from secret_formats import FORMATS, LINES

    pack_ids = {r.id for r in RuleSet.load(builtin=False, cache_dir=False).rules if "scan" in r.applies_to}
    assert pack_ids - {c[0] for c in CASES if c[3]} - {f.rule for f in FORMATS} - {r for r, *_ in LINES} == set()


def test_placeholders_in_known_formats_are_no_secret_at_all(reported):
    # A near miss of one credential rule must not be reported as a secret by another.
    secret_rules = {r.id for r in RuleSet.load(cache_dir=False).rules if r.category == "secret"}
    for i, (rule_id, _, line, expected) in enumerate(CASES):
        if rule_id in secret_rules and not expected:
            assert not (reported[i] & secret_rules), (line, sorted(reported[i]))


def test_packs_ship_inside_the_package():
    folder = resources.files("zelvar") / "packs"
    assert sorted(p.name for p in folder.iterdir() if p.name.endswith(".zelvar")) == \
        sorted(f"{name}.zelvar" for name in PACKS)


def test_pack_rules_are_complete(rules):
    pack_rules = [r for r in rules.rules if r.source != "builtin"]
    assert len({r.id for r in pack_rules}) == len(pack_rules)
    assert not getattr(rules, "warnings", [])
    for rule in pack_rules:
        assert rule.message and rule.help and rule.references and rule.severity, rule.id
        pack = Path(rule.source.rpartition(":")[0]).stem
        if pack == "secrets":
            assert rule.category == "secret", rule.id
        if pack == "agent_risks":
            assert any(ref.startswith("OWASP-LLM") for ref in rule.references), rule.id
            assert any(ref.startswith("OWASP-ASI") for ref in rule.references), rule.id
        if pack == "mcp":
            assert rule.include, rule.id  # MCP rules read MCP configurations only
    builtin_secret = next(r for r in rules.rules if r.builtin_row == 4)
    assert builtin_secret.category == "secret"


def test_readme_tables_match_the_rule_files():
    import subprocess
    import sys

    tool = Path(__file__).resolve().parents[1] / "tools" / "pack_tables.py"
    run = subprocess.run([sys.executable, str(tool), "--check"], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr


def test_engine_keeps_reporting_the_credential_row_unconfirmed(rules, tmp_path, monkeypatch):
    # The product confirms SEC-002/OWASP-LLM06; the engine's detailed scan is unchanged.
    import zelvar_core

    (tmp_path / "app.py").write_text('client = OpenAI(api_key="test-key")\n', encoding="utf-8")
    monkeypatch.chdir(tmp_path)
    report = zelvar_core.ZelvarEngine().scan_directory_detailed(str(tmp_path))
    assert [(v["aggregated_rule_ids"], v["statutory_references"]) for v in report["violations"]] == \
        [("SEC-002", "OWASP-LLM06")]
    product = Scanner(rules).scan([str(tmp_path)])
    assert not [f for f in product.findings if f.category == "secret"]
