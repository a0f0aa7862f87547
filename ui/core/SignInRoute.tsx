import { useNavigate } from 'react-router-dom';
import LoginScreen from './LoginScreen';

/** The sign-in at its own address in the route table: signing in leads to the home screen. */
export default function SignInRoute() {
  const navigate = useNavigate();
  return <LoginScreen leave={() => void navigate('/', { replace: true })} />;
}
