// The demo gateway of an end-to-end platform server (started with --demo, which in these tests
// also enables the gateway's test controls).
import { expect } from 'vitest';

const GATEWAY = 'http://127.0.0.1:8732';

export interface GatewayHealth {
  completions: number;
  streams_cut: number;
}

export const gatewayHealth = async () =>
  (await (await fetch(`${GATEWAY}/health`)).json()) as GatewayHealth;

/**
 * Holds every streamed reply of the demo gateway half-way, or lets them go on: while held, a reply's
 * first half is certainly drawn (and a reply certainly still open) however slow the machine.
 */
export async function holdStreams(hold: boolean): Promise<void> {
  const response = await fetch(`${GATEWAY}/test/hold`, {
    method: 'POST',
    body: JSON.stringify({ hold }),
  });
  expect(response.status).toBe(200);
}
