// The calls made before sign-in: they carry no credential and report failure themselves.
import { rawFetch } from '../../core/request';

/** Asks the server to send a text-message code; `type` is "login" or "register". */
export function sendCode(phone: string, type: string): Promise<Response> {
  return rawFetch(
    '/api/auth/send-code',
    {
      method: 'POST',
      headers: { 'Content-Type': 'application/json' },
      body: JSON.stringify({ phone, type }),
    },
    false,
  );
}

/** Checks an invitation code of the registration link. */
export function verifyInvite(code: string): Promise<Response> {
  return rawFetch(`/api/users/invite/verify?code=${encodeURIComponent(code)}`, {}, false);
}

/** Creates the account of an invited user and signs it in. */
export function registerByPhone(body: Record<string, string>): Promise<Response> {
  return rawFetch(
    '/api/auth/register-by-phone',
    { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: JSON.stringify(body) },
    false,
  );
}
