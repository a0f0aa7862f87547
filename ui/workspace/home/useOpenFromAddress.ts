// The address `/?instance=<id>&session=<id>&message=<id>` (a search result) selects the instance
// and opens its conversation at that session and message; the parameters then leave the address.
import { useEffect, useState } from 'react';
import { useSearchParams } from 'react-router-dom';
import type { InstanceRecord } from '../../core/useInstanceStore';
import type { SessionId } from '../conversation/sessionsApi';
import type { OpenAt } from '../conversation/useMarkedMessage';

export type { OpenAt };

/** Session ids are numbers on the server; the address carries them as text. */
const sessionIdOf = (text: string): SessionId => (/^\d+$/.test(text) ? Number(text) : text);

export function useOpenFromAddress(
  instances: readonly InstanceRecord[],
  open: (instanceId: string, at: OpenAt | null) => void,
) {
  const [params, setParams] = useSearchParams();
  const wanted = params.get('instance');
  const known = wanted !== null && instances.some((i) => i.id === wanted);
  const [handled, setHandled] = useState<string | null>(null);
  const key = params.toString();
  useEffect(() => {
    if (!wanted || !known || handled === key) return;
    setHandled(key);
    const session = params.get('session');
    const message = params.get('message') ?? undefined;
    open(wanted, session ? { session: sessionIdOf(session), message } : null);
    setParams({}, { replace: true });
  }, [wanted, known, handled, key, params, open, setParams]);
}
