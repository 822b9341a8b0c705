# Host names inside the sandbox. The first TLS name is the bucket host; keep
# these in step with tests/support/sandbox.hpp.
SANDBOX_TLS_NAMES=(
  sorane-avatars-1250000000.cos.ap-guangzhou.myqcloud.com
  avatars.sorane.test
  redirect-target.sorane.test
  sorane.app
)
SANDBOX_HOSTS=(
  "${SANDBOX_TLS_NAMES[@]}"
  wrong-name.sorane.test
)
