#!/usr/bin/env bash
# Calls the deployed agent once.
set -euo pipefail
curl -s https://agent.example.invalid/v1/chat \
  -H "Authorization: Bearer demo_token_not_real_0000" \
  -d '{"message": "hello"}'
