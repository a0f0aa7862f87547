// Placeholder until the screen is built.
export default function Dashboard() {
  return <div>Dashboard</div>;
}
