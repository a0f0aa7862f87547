// Placeholder until the screen is built.
export default function ModelConfigs() {
  return <div>ModelConfigs</div>;
}
