"""The documented formats of the credentials the secrets pack finds, as
key_shapes templates: one row per provider form, with the rule that must find
it and the variable name a project would hold it in. The tests plant each
form in a tree and the secrets benchmark plants them in many contexts; the
keys are drawn at run time, never written down.
"""
from __future__ import annotations

import base64
import re
from typing import NamedTuple

from key_shapes import fill, with_checksums


class Format(NamedTuple):
    rule: str       # the rule that must report it
    provider: str
    name: str       # the variable a project keeps it in
    template: str   # key_shapes template of the value


# Headers assembled from parts: no private key block is written in this file.
_BEGIN, _KEY = "-----BEGIN ", " KEY-----"

FORMATS: list[Format] = [
    # Model and agent-tool providers.
    Format("ZS-001", "OpenAI", "OPENAI_API_KEY", "sk-proj-{b64url:74}T3BlbkFJ{b64url:74}"),
    Format("ZS-002", "Anthropic", "ANTHROPIC_API_KEY", "sk-ant-api03-{b64url:93}AA"),
    Format("ZS-003", "Google AI", "GEMINI_API_KEY", "AIza{b64url:35}"),
    Format("ZS-004", "Groq", "GROQ_API_KEY", "gsk_{alnum:52}"),
    Format("ZS-004", "Replicate", "REPLICATE_API_TOKEN", "r8_{alnum:37}"),
    Format("ZS-004", "Perplexity", "PPLX_API_KEY", "pplx-{alnum:48}"),
    Format("ZS-004", "xAI", "XAI_API_KEY", "xai-{alnum:80}"),
    Format("ZS-004", "OpenRouter", "OPENROUTER_API_KEY", "sk-or-v1-{hex:64}"),
    Format("ZS-004", "Together", "TOGETHER_API_KEY", "tgp_v1_{b64url:43}"),
    Format("ZS-004", "Fireworks", "FIREWORKS_API_KEY", "fw_{alnum:24}"),
    Format("ZS-004", "NVIDIA", "NVIDIA_API_KEY", "nvapi-{b64url:64}"),
    Format("ZS-004", "Tavily", "TAVILY_API_KEY", "tvly-dev-{alnum:32}"),
    Format("ZS-005", "Hugging Face", "HF_TOKEN", "hf_{alpha:34}"),
    Format("ZS-006", "Mistral", "MISTRAL_API_KEY", "{alnum:32}"),
    Format("ZS-006", "Cohere", "COHERE_API_KEY", "{alnum:40}"),
    Format("ZS-006", "Azure OpenAI", "AZURE_OPENAI_API_KEY", "{hex:32}"),
    Format("ZS-007", "DeepSeek", "DEEPSEEK_KEY", "sk-{hex:32}"),
    Format("ZS-008", "ElevenLabs", "ELEVEN_KEY", "sk_{hex:48}"),
    Format("ZS-009", "E2B", "E2B_API_KEY", "e2b_{hex:40}"),
    Format("ZS-010", "Pinecone", "PINECONE_API_KEY", "pcsk_{alnum:6}_{alnum:63}"),
    Format("ZS-011", "Qdrant", "QDRANT_API_KEY", "{b64url:40}"),
    Format("ZS-020", "LangSmith", "LANGSMITH_API_KEY", "lsv2_pt_{hex:32}_{hex:10}"),
    Format("ZS-021", "Langfuse", "LANGFUSE_SECRET_KEY", "sk-lf-{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}"),
    Format("ZS-022", "Helicone", "HELICONE_API_KEY", "sk-helicone-{lower:7}-{lower:7}-{lower:7}-{lower:7}"),
    Format("ZS-023", "Weights & Biases", "WANDB_API_KEY", "{hex:40}"),
    Format("ZS-024", "PostHog", "POSTHOG_PERSONAL_API_KEY", "phx_{alnum:43}"),
    Format("ZS-024", "LlamaCloud", "LLAMA_CLOUD_API_KEY", "llx-{alnum:48}"),
    Format("ZS-024", "Apify", "APIFY_TOKEN", "apify_api_{alnum:36}"),
    Format("ZS-024", "PromptLayer", "PROMPTLAYER_API_KEY", "pl_{hex:32}"),
    Format("ZS-024", "Mem0", "MEM0_API_KEY", "m0-{alnum:40}"),
    Format("ZS-024", "Browserbase", "BROWSERBASE_API_KEY", "bb_live_{b64url:27}"),
    Format("ZS-024", "RunPod", "RUNPOD_API_KEY", "rpa_{upper:44}"),
    Format("ZS-024", "Modal", "MODAL_TOKEN_SECRET", "as-{alnum:22}"),
    # Code hosts, package registries and CI.
    # GitHub's and npm's tokens end in a checksum of their body ({crc32b62}).
    Format("ZS-030", "GitHub", "GITHUB_TOKEN", "ghp_{alnum:30}{crc32b62}"),
    Format("ZS-030", "GitHub OAuth", "GH_OAUTH_TOKEN", "gho_{alnum:30}{crc32b62}"),
    Format("ZS-030", "GitHub user-to-server", "GH_USER_TOKEN", "ghu_{alnum:30}{crc32b62}"),
    Format("ZS-030", "GitHub app", "GH_APP_TOKEN", "ghs_{alnum:30}{crc32b62}"),
    Format("ZS-030", "GitHub refresh", "GH_REFRESH", "ghr_{alnum:30}{crc32b62}"),
    Format("ZS-039", "GitHub fine-grained", "GH_PAT", "github_pat_{alnum:22}_{alnum:59}"),
    Format("ZS-031", "GitLab", "GITLAB_TOKEN", "glpat-{b64url:20}"),
    Format("ZS-031", "GitLab CI job", "CI_JOB", "glcbt-{b64url:24}"),
    Format("ZS-031", "GitLab OAuth app", "GITLAB_APP", "gloas-{hex:64}"),
    Format("ZS-031", "GitLab runner", "RUNNER_REG", "GR1348941{b64url:20}"),
    Format("ZS-032", "Bitbucket", "BITBUCKET_APP_PASSWORD", "ATBB{alnum:32}"),
    Format("ZS-032", "Atlassian", "JIRA_API_TOKEN", "ATATT3xFfGF0{b64url:183}"),
    Format("ZS-033", "npm", "NPM_TOKEN", "npm_{alnum:30}{crc32b62}"),
    Format("ZS-034", "PyPI", "PYPI_TOKEN", "pypi-AgEIcHlwaS5vcmc{b64url:140}"),
    Format("ZS-035", "Docker Hub", "DOCKERHUB_TOKEN", "dckr_pat_{b64url:27}"),
    Format("ZS-036", "RubyGems", "GEM_HOST_API_KEY", "rubygems_{hex:48}"),
    Format("ZS-036", "NuGet", "NUGET_API_KEY", "oy2{lower:43}"),
    Format("ZS-037", "CircleCI", "CIRCLE_TOKEN", "CCIPAT_{alnum:22}_{hex:40}"),
    Format("ZS-037", "Buildkite", "BUILDKITE_TOKEN", "bkua_{hex:40}"),
    Format("ZS-037", "Sourcegraph", "SRC_ACCESS_TOKEN", "sgp_{hex:16}_{hex:40}"),
    Format("ZS-038", "SonarQube", "SONAR_TOKEN", "sqp_{hex:40}"),
    Format("ZS-038", "JFrog", "JFROG_API_KEY", "AKCp{alnum:69}"),
    Format("ZS-038", "Octopus Deploy", "OCTOPUS_API_KEY", "API-{upper:26}"),
    # Cloud providers.
    Format("ZS-040", "AWS", "AWS_ACCESS_KEY_ID", "AKIA{b32:16}"),
    Format("ZS-041", "AWS", "AWS_SECRET_ACCESS_KEY", "{b64:40}"),
    Format("ZS-043", "Azure Storage", "AZURE_STORAGE", "DefaultEndpointsProtocol=https;AccountName=acct;AccountKey={b64:86}=="),
    Format("ZS-045", "Azure Entra", "AZURE_CLIENT_SECRET", "{alnum:3}8Q~{alnum:34}"),
    Format("ZS-046", "DigitalOcean", "DIGITALOCEAN_TOKEN", "dop_v1_{hex:64}"),
    Format("ZS-047", "Alibaba Cloud", "ALIBABA_ACCESS_KEY_ID", "LTAI{alnum:20}"),
    Format("ZS-048", "Google OAuth", "GOOGLE_CLIENT_SECRET", "GOCSPX-{b64url:28}"),
    Format("ZS-048", "Google OAuth access", "GOOGLE_ACCESS", "ya29.{b64url:120}"),
    Format("ZS-049", "Cloudflare", "CLOUDFLARE_API_TOKEN", "{b64url:40}"),
    # Payment and chat.
    Format("ZS-050", "Stripe", "STRIPE_SECRET_KEY", "sk_live_{alnum:99}"),
    Format("ZS-051", "Slack", "SLACK_BOT_TOKEN", "xoxb-{digits:12}-{digits:13}-{alnum:24}"),
    Format("ZS-051", "Slack refresh", "SLACK_REFRESH", "xoxe-1-{alnum:140}"),
    Format("ZS-052", "Discord", "DISCORD_TOKEN", "M{b64url:25}.{b64url:6}.{b64url:38}"),
    Format("ZS-053", "Telegram", "TELEGRAM_BOT_TOKEN", "{digits:10}:AA{b64url:33}"),
    Format("ZS-054", "Stripe webhook", "STRIPE_WEBHOOK_SECRET", "whsec_{alnum:32}"),
    Format("ZS-055", "Square", "SQUARE_ACCESS_TOKEN", "EAAA{b64url:60}"),
    Format("ZS-055", "Square app secret", "SQUARE_APP", "sq0csp-{b64url:43}"),
    Format("ZS-056", "Braintree", "BRAINTREE_ACCESS", "access_token$production${lower:16}${hex:32}"),
    Format("ZS-057", "Shopify", "SHOPIFY_ACCESS_TOKEN", "shpat_{hex:32}"),
    Format("ZS-058", "Twilio API key", "TWILIO_API_KEY", "SK{hex:32}"),
    Format("ZS-059", "SendGrid", "SENDGRID_API_KEY", "SG.{b64url:22}.{b64url:43}"),
    # Keys, URLs, settings.
    Format("ZS-061", "PostgreSQL URL", "DATABASE_URL", "postgresql://app:{alnum:24}@db.prod.internal:5432/app"),
    Format("ZS-061", "MySQL URL", "MYSQL_URL", "mysql://root:{alnum:20}@mysql.internal:3306/app"),
    Format("ZS-061", "MongoDB URL", "MONGO_URI", "mongodb+srv://svc:{alnum:20}@cluster0.{lower:5}.mongodb.net/app"),
    Format("ZS-061", "Redis URL", "REDIS_URL", "redis://:{alnum:24}@cache.internal:6379/0"),
    Format("ZS-061", "AMQP URL", "BROKER_URL", "amqp://worker:{alnum:20}@mq.internal:5672/"),
    Format("ZS-062", "JWT", "SESSION_JWT", "eyJ{b64url:30}.eyJ{b64url:60}.{b64url:43}"),
    # Mail, productivity and design tools.
    Format("ZS-080", "Mailgun", "MAILGUN_API_KEY", "key-{hex:32}"),
    Format("ZS-081", "Mailchimp", "MAILCHIMP_KEY", "{hex:32}-us21"),
    Format("ZS-082", "Resend", "RESEND_API_KEY", "re_{alnum:8}_{alnum:24}"),
    Format("ZS-090", "Linear", "LINEAR_API_KEY", "lin_api_{alnum:40}"),
    Format("ZS-091", "Notion", "NOTION_TOKEN", "ntn_{digits:11}{alnum:35}"),
    Format("ZS-091", "Notion (older)", "NOTION_KEY", "secret_{alnum:43}"),
    Format("ZS-092", "Airtable", "AIRTABLE_PAT", "pat{alnum:14}.{hex:64}"),
    Format("ZS-093", "Figma", "FIGMA_ACCESS_TOKEN", "figd_{b64url:40}"),
    Format("ZS-094", "Postman", "POSTMAN_API_KEY", "PMAK-{hex:24}-{hex:34}"),
    Format("ZS-095", "HubSpot", "HUBSPOT_ACCESS", "pat-na1-{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}"),
    Format("ZS-096", "Dropbox", "DROPBOX_ACCESS", "sl.{b64url:140}"),
    Format("ZS-097", "Mapbox", "MAPBOX_ACCESS", "sk.eyJ{b64url:60}.{b64url:22}"),
    # Hosting, data and deployment platforms.
    Format("ZS-100", "Heroku", "HEROKU_API_KEY", "HRKU-AA{b64url:58}"),
    Format("ZS-101", "Netlify", "NETLIFY_AUTH_TOKEN", "nfp_{alnum:36}"),
    Format("ZS-102", "Vercel", "VERCEL_ACCESS", "vcp_{alnum:56}"),
    Format("ZS-103", "Supabase", "SUPABASE_SERVICE", "sb_secret_{b64url:32}"),
    Format("ZS-103", "Supabase access token", "SUPABASE_ACCESS", "sbp_{hex:40}"),
    Format("ZS-104", "Firebase", "FCM_SERVER_KEY", "AAAA{b64url:7}:APA91b{b64url:134}"),
    Format("ZS-105", "Databricks", "DATABRICKS_TOKEN", "dapi{hex:32}"),
    Format("ZS-106", "Neon", "NEON_API_KEY", "napi_{lower:64}"),
    Format("ZS-106", "PlanetScale", "PLANETSCALE_TOKEN", "pscale_tkn_{b64url:43}"),
    Format("ZS-107", "Render", "RENDER_API_KEY", "rnd_{alnum:32}"),
    Format("ZS-107", "Fly.io", "FLY_API_TOKEN", "fo1_{b64url:43}"),
    # Secret stores, infrastructure and identity.
    Format("ZS-110", "Vault", "VAULT_TOKEN", "hvs.{b64url:90}"),
    Format("ZS-111", "Terraform Cloud", "TF_TOKEN", "{alnum:14}.atlasv1.{b64url:67}"),
    Format("ZS-112", "Doppler", "DOPPLER_TOKEN", "dp.st.prd.{alnum:43}"),
    Format("ZS-113", "1Password", "OP_SERVICE_ACCOUNT_TOKEN", "ops_eyJ{b64:200}"),
    Format("ZS-114", "Pulumi", "PULUMI_ACCESS_TOKEN", "pul-{hex:40}"),
    Format("ZS-115", "Tailscale", "TS_AUTHKEY", "tskey-auth-{alnum:12}-{alnum:30}"),
    Format("ZS-116", "Prefect", "PREFECT_API_KEY", "pnu_{alnum:36}"),
    Format("ZS-117", "age", "SOPS_AGE_KEY", "AGE-SECRET-KEY-1{bech32:58}"),
    # Observability and incident tools.
    Format("ZS-120", "Sentry user", "SENTRY_AUTH_TOKEN", "sntryu_{hex:64}"),
    Format("ZS-120", "Sentry org", "SENTRY_ORG_TOKEN", "sntrys_eyJ{b64url:120}"),
    Format("ZS-121", "Grafana", "GRAFANA_SA_TOKEN", "glsa_{alnum:32}_{hex:8}"),
    Format("ZS-121", "Grafana Cloud", "GRAFANA_CLOUD", "glc_{b64:80}"),
    Format("ZS-122", "New Relic", "NEW_RELIC_API_KEY", "NRAK-{upper:27}"),
    Format("ZS-122", "New Relic license", "NEW_RELIC_LICENSE_KEY", "{hex:36}NRAL"),
    Format("ZS-123", "Dynatrace", "DT_API_TOKEN", "dt0c01.{upper:24}.{upper:64}"),
    Format("ZS-127", "Datadog", "DD_API_KEY", "{hex:32}"),
    Format("ZS-127", "Datadog app", "DATADOG_APP_KEY", "{hex:40}"),
    Format("ZS-127", "Twilio auth token", "TWILIO_AUTH_TOKEN", "{hex:32}"),
    Format("ZS-127", "PagerDuty", "PAGERDUTY_TOKEN", "{b64url:20}"),
    Format("ZS-127", "Okta", "OKTA_API_TOKEN", "00{b64url:40}"),
    Format("ZS-127", "Auth0", "AUTH0_CLIENT_SECRET", "{b64url:64}"),
    Format("ZS-127", "Algolia", "ALGOLIA_ADMIN_KEY", "{hex:32}"),
    Format("ZS-127", "SerpAPI", "SERPAPI_API_KEY", "{hex:64}"),
    Format("ZS-127", "Azure DevOps", "AZURE_DEVOPS_PAT", "{lower:52}"),
    Format("ZS-137", "Postmark", "POSTMARK_SERVER_TOKEN", "{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}"),
    Format("ZS-137", "Mailjet", "MAILJET_SECRET_KEY", "{hex:32}"),
    Format("ZS-137", "Jenkins", "JENKINS_API_TOKEN", "11{hex:32}"),
    Format("ZS-137", "ngrok", "NGROK_AUTHTOKEN", "2{alnum:26}_{alnum:21}"),
    Format("ZS-137", "Shodan", "SHODAN_API_KEY", "{alnum:32}"),
    Format("ZS-137", "VirusTotal", "VIRUSTOTAL_API_KEY", "{hex:64}"),
    Format("ZS-137", "Etherscan", "ETHERSCAN_API_KEY", "{upper:34}"),
    Format("ZS-137", "Infura", "INFURA_API_KEY", "{hex:32}"),
    Format("ZS-137", "Kaggle", "KAGGLE_KEY", "{hex:32}"),
    Format("ZS-137", "Cloudinary", "CLOUDINARY_API_SECRET", "{b64url:27}"),
    Format("ZS-137", "PayPal", "PAYPAL_CLIENT_SECRET", "E{b64url:79}"),
    Format("ZS-137", "InfluxDB", "INFLUXDB_TOKEN", "{b64url:86}=="),
    Format("ZS-137", "Opsgenie", "OPSGENIE_API_KEY", "{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}"),
    Format("ZS-137", "Codecov", "CODECOV_TOKEN", "{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}"),
    Format("ZS-137", "Voyage AI", "VOYAGE_API_KEY", "pa-{b64url:43}"),
    # Prefixed forms of AI, cloud, build, payment and SaaS services.
    Format("ZS-128", "Jina", "JINA_API_KEY", "jina_{hex:32}{b64url:28}"),
    Format("ZS-128", "Brave Search", "BRAVE_API_KEY", "BSA{b64url:27}"),
    Format("ZS-128", "Cartesia", "CARTESIA_API_KEY", "sk_car_{alnum:24}"),
    Format("ZS-128", "Humanloop", "HUMANLOOP_API_KEY", "hl_sk_{hex:48}"),
    Format("ZS-128", "Turbopuffer", "TURBOPUFFER_API_KEY", "tpuf_{alnum:32}"),
    Format("ZS-128", "Xata", "XATA_API_KEY", "xau_{alnum:36}"),
    Format("ZS-137", "fal.ai", "FAL_KEY", "{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}:{hex:32}"),
    Format("ZS-128", "Neptune", "NEPTUNE_API_TOKEN", "eyJhcGlfYWRkcmVzcyI6{b64:120}"),
    Format("ZS-129", "Tencent Cloud", "TENCENTCLOUD_SECRET_ID", "AKID{alnum:32}"),
    Format("ZS-129", "Yandex Cloud", "YC_API_KEY", "AQVN{b64url:36}"),
    Format("ZS-129", "Akamai", "AKAMAI_CLIENT_TOKEN", "akab-{lower:16}-{lower:16}"),
    Format("ZS-129", "Amazon MWS", "MWS_AUTH_TOKEN", "amzn.mws.{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}"),
    Format("ZS-129", "Login with Amazon", "LWA_CLIENT_SECRET", "amzn1.oa2-cs.v1.{hex:64}"),
    Format("ZS-129", "Cloudflare Origin CA", "CF_ORIGIN_CA_KEY", "v1.0-{hex:24}-{hex:146}"),
    Format("ZS-129", "Amazon Bedrock", "AWS_BEARER_TOKEN_BEDROCK", "ABSKQmVkcm9ja0FQSUtleS{b64:110}"),
    Format("ZS-043", "Azure App Configuration", "APPCONFIG_CONNECTION",
           "Endpoint=https://cfg-prod.azconfig.io;Id={b64url:20};Secret={b64:44}"),
    Format("ZS-130", "Cloudflare Tunnel", "TUNNEL_TOKEN", "eyJhIjoi{b64:160}"),
    Format("ZS-130", "TeamCity", "TEAMCITY_TOKEN", "eyJ0eXAiOiAiVENWMiJ9.{b64url:36}.{b64url:48}"),
    Format("ZS-130", "crates.io", "CARGO_REGISTRY_TOKEN", "cio{alnum:32}"),
    Format("ZS-130", "Infracost", "INFRACOST_API_KEY", "ico-{alnum:32}"),
    Format("ZS-130", "Harness", "HARNESS_API_KEY", "pat.{b64url:22}.{hex:24}.{alnum:20}"),
    Format("ZS-132", "Rancher", "RANCHER_TOKEN", "token-{lower:5}:{lower:54}"),
    Format("ZS-133", "WooCommerce", "WOOCOMMERCE_CONSUMER_SECRET", "cs_{hex:40}"),
    Format("ZS-133", "Plaid", "PLAID_ACCESS_TOKEN", "access-production-{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}"),
    Format("ZS-133", "Flutterwave", "FLW_SECRET_KEY", "FLWSECK-{hex:32}-X"),
    Format("ZS-133", "Duffel", "DUFFEL_ACCESS_TOKEN", "duffel_live_{b64url:43}"),
    Format("ZS-133", "EasyPost", "EASYPOST_API_KEY", "EZAK{alnum:54}"),
    Format("ZS-133", "Shippo", "SHIPPO_API_TOKEN", "shippo_live_{hex:40}"),
    Format("ZS-133", "Paddle", "PADDLE_API_KEY", "pdl_live_apikey_{lower:26}_{alnum:22}_{alnum:3}"),
    Format("ZS-134", "Contentful", "CONTENTFUL_MANAGEMENT_TOKEN", "CFPAT-{b64url:43}"),
    Format("ZS-134", "Brevo", "BREVO_API_KEY", "xkeysib-{hex:64}-{alnum:16}"),
    Format("ZS-134", "ClickUp", "CLICKUP_API_TOKEN", "pk_{digits:8}_{upper:32}"),
    Format("ZS-134", "Klaviyo", "KLAVIYO_PRIVATE_KEY", "pk_{hex:34}"),
    Format("ZS-134", "Zoho", "ZOHO_REFRESH_TOKEN", "1000.{hex:32}.{hex:32}"),
    Format("ZS-134", "Salesforce", "SF_ACCESS_TOKEN", "00D{alnum:15}!{alnum:96}"),
    Format("ZS-134", "Meta Graph API", "FACEBOOK_ACCESS_TOKEN", "EAAG{alnum:160}"),
    Format("ZS-134", "ReadMe", "README_API_KEY", "rdme_{lower:70}"),
    Format("ZS-134", "Adafruit IO", "ADAFRUIT_IO_KEY", "aio_{alnum:28}"),
    Format("ZS-134", "Riot Games", "RIOT_API_KEY", "RGAPI-{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}"),
    Format("ZS-134", "Lichess", "LICHESS_TOKEN", "lip_{alnum:20}"),
    Format("ZS-137", "UptimeRobot", "UPTIMEROBOT_API_KEY", "u{digits:7}-{hex:24}"),
    Format("ZS-134", "OneSignal", "ONESIGNAL_REST_API_KEY", "os_v2_app_{lower:113}"),
    Format("ZS-134", "Frame.io", "FRAMEIO_TOKEN", "fio-u-{b64url:64}"),
    Format("ZS-135", "Microsoft Teams webhook", "TEAMS_WEBHOOK_URL",
           "https://acme.webhook.office.com/webhookb2/{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}@{hex:8}-{hex:4}-"
           "{hex:4}-{hex:4}-{hex:12}/IncomingWebhook/{hex:32}/{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}"),
    Format("ZS-135", "Power Automate", "FLOW_URL",
           "https://prod-27.westeurope.logic.azure.com:443/workflows/{hex:32}/triggers/manual/paths/invoke"
           "?api-version=2016-06-01&sp=%2Ftriggers%2Fmanual%2Frun&sv=1.0&sig={b64url:43}"),
    Format("ZS-135", "Zapier webhook", "ZAPIER_HOOK", "https://hooks.zapier.com/hooks/catch/{digits:8}/{lower:7}/"),
    Format("ZS-135", "IFTTT", "IFTTT_URL", "https://maker.ifttt.com/trigger/door_open/with/key/{b64url:22}"),
    Format("ZS-138", "dbt Cloud", "DBT_CLOUD_API_TOKEN", "dbtc_{b64url:48}"),
    Format("ZS-138", "YouTrack", "YOUTRACK_TOKEN", "perm:{b64:8}.{b64:12}.{alnum:30}"),
    Format("ZS-138", "Clojars", "CLOJARS_DEPLOY_TOKEN", "CLOJARS_{hex:60}"),
    Format("ZS-138", "Honeybadger", "HONEYBADGER_PERSONAL_AUTH_TOKEN", "hbp_{alnum:36}"),
    Format("ZS-138", "Honeycomb", "HONEYCOMB_API_KEY", "hcaik_{lower:58}"),
    Format("ZS-138", "Axiom", "AXIOM_TOKEN", "xaat-{hex:8}-{hex:4}-{hex:4}-{hex:4}-{hex:12}"),
    Format("ZS-138", "Upstash QStash", "QSTASH_TOKEN", "eyJVc2VySUQiOi{b64:100}"),
    Format("ZS-138", "Daytona", "DAYTONA_API_KEY", "dtn_{hex:64}"),
    Format("ZS-048", "Google OAuth refresh", "GOOGLE_REFRESH_TOKEN", "1//0{b64url:100}"),
    Format("ZS-061", "Cloudinary URL", "CLOUDINARY_URL", "cloudinary://{digits:15}:{b64url:27}@acme-media"),
    Format("ZS-061", "Snowflake URL", "SNOWFLAKE_URL", "snowflake://etl:{alnum:20}@acme-xy12345/analytics"),
]

# A kubeconfig's client-key-data: the base64 of a private key's first line.
_KEY_DATA = base64.b64encode((_BEGIN + "RSA PRIVATE" + _KEY + "\n").encode()).decode().rstrip("=")

# Lines that hold a whole credential where a name beside it is not needed:
# (rule, provider, file name, line).
LINES: list[tuple[str, str, str, str]] = [
    ("ZS-060", "RSA private key", "keys.py", 'KEY = """' + _BEGIN + "RSA PRIVATE" + _KEY),
    ("ZS-060", "EC private key", "key.py", 'KEY = """' + _BEGIN + "EC PRIVATE" + _KEY),
    ("ZS-060", "OpenSSH private key", "id.py", 'KEY = """' + _BEGIN + "OPENSSH PRIVATE" + _KEY),
    ("ZS-060", "PKCS#8 private key", "k.py", 'KEY = "' + _BEGIN + "PRIVATE" + _KEY + '\\n{b64:64}\\n"'),
    ("ZS-060", "encrypted private key", "k.py", 'KEY = """' + _BEGIN + "ENCRYPTED PRIVATE" + _KEY),
    ("ZS-060", "PGP private key", "k.py", 'KEY = """' + _BEGIN + "PGP PRIVATE KEY BLOCK-----"),
    ("ZS-060", "SSH2 private key", "k.sh", "---- BEGIN SSH2 ENCRYPTED PRIVATE" + " KEY ----"),
    ("ZS-060", "PuTTY key file", "k.yaml", "PuTTY-User-Key-File-3: ssh-ed25519"),
    ("ZS-053", "Telegram in a URL", "bot.py",
     'URL = "https://api.telegram.org/bot{digits:10}:AA{b64url:33}/sendMessage"'),
    ("ZS-063", "npm registry token", ".yarnrc.yml", '  npmAuthToken: "{b64url:40}"'),
    ("ZS-063", "npmrc auth token", "settings.yml", "//npm.pkg.acme.io/:_authToken={b64url:40}"),
    ("ZS-064", "JWT signing secret", "auth.py", 'token = jwt.encode(claims, "{alnum:24}", algorithm="HS256")'),
    ("ZS-064", "JWT signing secret (JS)", "auth.js", "const t = jwt.sign(payload, '{alnum:24}');"),
    ("ZS-070", "hex key after a prefix", "app.py", 'ACME_API_KEY = "acme_{hex:40}"'),
    ("ZS-070", "hex key in code", "app.py", 'api_key = "{hex:32}"'),
    ("ZS-071", "hex key in an env file", ".env", "SERVICE_TOKEN={hex:32}"),
    ("ZS-075", "token in a URL's query", "client.py",
     'URL = "https://api.acme-internal.net/v1/events?region=eu&token={hex:32}"'),
    ("ZS-072", "key as a call argument", "client.py", 'session = login(key="{alnum:32}")'),
    ("ZS-073", "properties password", "application.properties", "spring.datasource.password={alnum:16}"),
    ("ZS-073", "properties key in YAML", "application.yml", "app.openai.api-key: {alnum:32}"),
    ("ZS-074", "name/value pair", "task.json", '{"name": "DB_PASSWORD", "value": "{alnum:24}"},'),
    ("ZS-076", "Kubernetes name and value", "deployment.yaml",
     '      - name: DATADOG_API_KEY\n        value: "{hex:32}"'),
    ("ZS-131", "kubeconfig client key", "kubeconfig.yaml", "    client-key-data: " + _KEY_DATA + "{b64:120}"),
    ("ZS-131", "TLS Secret key", "tls-secret.yaml", "  tls.key: " + _KEY_DATA + "{b64:120}"),
    ("ZS-136", ".netrc password", ".netrc", "machine api.acme-internal.net login deploy password {alnum:20}"),
    ("ZS-136", ".pgpass password", ".pgpass", "db.prod.internal:5432:app:app:{alnum:20}"),
]

# Stand-ins written where a key goes: none of them may be reported.
PLACEHOLDERS = ("your_key_here", "YOUR_API_KEY", "<token>", "<your-api-key>", "${API_KEY}", "changeme",
                "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", "sk-...", "****************", "REPLACE_ME",
                "{{ api_key }}", "0000000000000000000000000000000000000000")

_FIELD = re.compile(r"\{(\w+):(\d+)\}")


def key(fmt: Format) -> str:
    return fill(fmt.template)


def stand_ins(fmt: Format) -> list[str]:
    """Values in the key's own format that stand in for one: every random
    run written as x, as 0, or as one short run repeated; then the common
    placeholders."""
    def runs(char_for):  # a checksum in the format holds for the stand-in too
        return with_checksums(_FIELD.sub(lambda m: char_for(int(m.group(2))), fmt.template))
    return [runs(lambda n: "x" * n), runs(lambda n: "0" * n), runs(lambda n: ("abcd" * n)[:n]),
            *PLACEHOLDERS]
