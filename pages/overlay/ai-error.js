// Errors of a question in the shape the core's assistant commands reject with:
// kind, status, code, param, message, requestId.

export const ERROR_KINDS = {
  subscription_sharing_usage_limit_exceeded: 'limit',
  subscription_sharing_usage_unavailable: 'unavailable',
  subscription_sharing_user_unavailable: 'unavailable',
  subscription_sharing_user_not_eligible: 'noteligible',
  subscription_sharing_invalid_user: 'signin',
  insufficient_quota: 'billing',
  rate_limit_exceeded: 'limit',
  server_error: 'unavailable',
  rate_limit_error: 'limit',
  overloaded_error: 'unavailable',
  api_error: 'unavailable',
  authentication_error: 'signin',
  permission_error: 'signin',
  billing_error: 'billing',
  invalid_request_error: 'invalid',
  RESOURCE_EXHAUSTED: 'limit',
  UNAVAILABLE: 'unavailable',
  INTERNAL: 'unavailable',
  PERMISSION_DENIED: 'signin',
  UNAUTHENTICATED: 'signin',
  INVALID_ARGUMENT: 'invalid',
  FAILED_PRECONDITION: 'noteligible',
};

export function aiError(kind, message, code = null) {
  return { kind, status: null, code, param: null, message, requestId: null };
}

// An error a provider reported inside its stream: the first of its code, type and status that
// names a known kind decides the kind.
export function toAiError(error) {
  const source = error !== null && typeof error === 'object' ? error : {};
  const message =
    typeof source.message === 'string' && source.message !== ''
      ? source.message
      : 'The AI reported an error.';
  for (const field of ['code', 'type', 'status']) {
    const value = source[field];
    if (typeof value === 'string' && Object.hasOwn(ERROR_KINDS, value)) {
      return aiError(ERROR_KINDS[value], message, value);
    }
  }
  return aiError('other', message);
}
