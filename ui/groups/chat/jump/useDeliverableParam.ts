// The address's `?deliverable=<id>` (a search result) opens that deliverable of the group in
// the viewer; closing the viewer takes it out of the address.
import { useEffect, useState } from 'react';
import { useSearchParams } from 'react-router-dom';
import { errorText } from '../../../core/errors';
import { deliverablesApi } from '../../board/workflowApi';
import type { DeliverableRecord } from '../../board/types';

export function useDeliverableParam(
  groupId: string,
  ready: boolean,
  onError: (text: string) => void,
): [DeliverableRecord | null, () => void] {
  const [params, setParams] = useSearchParams();
  const wanted = params.get('deliverable');
  const [shown, setShown] = useState<DeliverableRecord | null>(null);
  useEffect(() => {
    if (!ready || !wanted) return;
    let live = true;
    deliverablesApi.getDeliverableDetail(groupId, wanted).then(
      (answer) => {
        if (live && answer && typeof answer === 'object') setShown(answer as DeliverableRecord);
      },
      (error: unknown) => {
        if (live) onError(errorText(error, '加载交付物失败'));
      },
    );
    return () => {
      live = false;
    };
    // onError is read when the answer comes; a new one does not ask again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [groupId, ready, wanted]);
  const close = () => {
    setShown(null);
    setParams(
      (current) => {
        const next = new URLSearchParams(current);
        next.delete('deliverable');
        return next;
      },
      { replace: true },
    );
  };
  return [shown, close];
}
